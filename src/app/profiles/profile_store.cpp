#include "app/profiles/profile_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "configfile/atomic_write.h"
#include "app/profiles/profile_json.h"
#include "app/settings/normalize.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/errors/scope_exit.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"
#include "configversion/chains.h"
#include "configversion/load.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

// The ID of the n-th later entry (from 1) of a file that shared the ID taken: derived from both,
// so every load of the same file gives it the same ID, and the ID one run printed still names
// it in the next; the next save writes it. A name-based UUID (version 8 of RFC 9562).
std::string derivedDuplicateID(const std::string& taken, size_t n, size_t attempt) {
  const base::Sha256Digest d = base::Sha256(fmt::format("ombrel duplicate profile id v1{}{}{}{}{}{}", '\0', taken,
                                                        '\0', n, '\0', attempt));
  base::UUID u;
  std::copy_n(d.begin(), u.bytes.size(), u.bytes.begin());
  u.bytes[6] = uint8_t((u.bytes[6] & 0x0f) | 0x80);
  u.bytes[8] = uint8_t((u.bytes[8] & 0x3f) | 0x80);
  return u.String();
}

// A profile's two confirmation fields as they were before a reconciliation, to put back after
// a failed save: the reconciliation changes nothing else, so no whole profile is copied (a large
// one holds its commands by the hundred thousand).
struct keptConfirmations {
  size_t index;
  NullableList<std::string> actions;
  std::optional<PackConfirmationState> state;

  static keptConfirmations Of(size_t index, const Profile& p) {
    return {index, p.AlwaysConfirmActions, clonePackConfirmationState(p.PackConfirmationState)};
  }
  static void PutBack(std::vector<keptConfirmations>& kept, std::vector<Profile>& profiles) {
    for (keptConfirmations& k : kept) {
      profiles[k.index].AlwaysConfirmActions = std::move(k.actions);
      profiles[k.index].PackConfirmationState = std::move(k.state);
    }
  }
};

base::Error NotFound(std::string_view id) { return base::Error::Format("profile not found: {}", id); }

base::Error WatchersUnavailable() {
  return base::Error::New("watchers are unavailable for the current account");
}

}  // namespace

ProfileService::~ProfileService() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  // Each jthread joins as it goes.
}

// ---- Wiring ----

void ProfileService::SetAuthService(AuthStateSource* state, AccountAuthority* identity) {
  std::unique_lock lk(mu_);
  authState_ = state;
  authIdentity_ = identity;
}

void ProfileService::setProductAnalytics(ProfileCreatedRecorder record) {
  std::unique_lock lk(mu_);
  productAnalytics_ = std::move(record);
}

void ProfileService::setAnonymousStatistics(ProfileCreatedRecorder record) {
  std::unique_lock lk(mu_);
  anonymousStatistics_ = std::move(record);
}

void ProfileService::setAcquisition(AcquisitionRecorder record) {
  std::unique_lock lk(mu_);
  acquisition_ = std::move(record);
}

void ProfileService::setAssociationProjector(AssociationProjector projector) {
  std::unique_lock lk(mu_);
  associationProjector_ = std::move(projector);
}

void ProfileService::setManualCommandChangeHandler(ManualCommandChangeHandler handler) {
  std::unique_lock lk(mu_);
  manualCommandChangeHandler_ = std::move(handler);
}

void ProfileService::setGameConfigLookup(GameConfigSource games) {
  std::unique_lock lk(mu_);
  games_ = std::move(games);
}

void ProfileService::setForeignExecutableTest(ForeignExecutableTest test) {
  std::unique_lock lk(mu_);
  foreignExecutable_ = std::move(test);
}

void ProfileService::setWriteFile(ProfilesWriteFunc write) {
  std::unique_lock lk(mu_);
  write_ = std::move(write);
}

// ---- Life cycle ----

void ProfileService::startup(const base::Context& ctx) {
  const fs::path dir = platform::ConfigDir();
  if (dir.is_relative()) {
    // Without a per-user folder the file would land in whatever the current folder is.
    std::unique_lock lk(mu_);
    ctx_ = ctx;
    loadError_ = base::Wrap(
        base::Error::New("no per-user configuration folder (XDG_CONFIG_HOME and HOME are unset)"),
        "failed to load profiles");
    base::Outf("Failed to load profiles: {}\n", loadError_);
    return;
  }
  startup(ctx, dir);
}

void ProfileService::startup(const base::Context& ctx, fs::path config_dir) {
  std::unique_lock lk(mu_);
  ctx_ = ctx;
  configDir_ = std::move(config_dir);
  // The load may write back a migration: it runs under the file's lock like any change. A
  // missing folder holds nothing to migrate and is not made here; a folder where the lock
  // cannot be made is still read.
  std::error_code ec;
  auto file = fs::is_directory(configDir_, ec) ? platform::LockStoreFile(FilePath())
                                               : base::Result<platform::StoreFileLock>(platform::StoreFileLock());
  if (!file) {
    base::Logf("[Profiles] lock failed path={} err={}", base::Quote(FilePath().string()),
               base::Quote(file.error().Message()));
  }
  if (base::Error err = loadFromDisk()) base::Outf("Failed to load profiles: {}\n", err);
}

void ProfileService::startupReadOnly(const base::Context& ctx, fs::path config_dir) {
  std::unique_lock lk(mu_);
  readOnly_ = true;
  ctx_ = ctx;
  configDir_ = std::move(config_dir);
  if (base::Error err = loadFromDisk()) base::Outf("Failed to load profiles: {}\n", err);
}

base::Error ProfileService::profileLoadError() {
  std::shared_lock lk(mu_);
  return loadError_;
}

profileViewerScope ProfileService::viewerScope() {
  if (!authState_ || !authIdentity_) return localDevelopmentScope();
  const AuthState state = authState_->GetAuthState();
  profileViewerScope scope{.userID = std::string(base::TrimUnicodeSpace(authIdentity_->GetUserID())),
                           .userEmail = normalizeProfileEmail(state.Email),
                           .authenticated = false};
  if (state.Status == kAuthStatusAuthenticated && (!scope.userID.empty() || !scope.userEmail.empty())) {
    scope.authenticated = true;
    return scope;
  }
  return {};
}

profileViewerScope ProfileService::currentViewerScope() {
  std::shared_lock lk(mu_);
  return viewerScope();
}

namespace {

// A link to nothing where the file belongs is the user's own (a file on a disk not mounted yet):
// taken for no file, the first save would put a file in its place. It is refused, and kept.
base::Error danglingLink(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  std::error_code ec;
  const fs::path target = fs::read_symlink(file, ec);
  return base::Error::Format("{} is a link to {}, which is not there; the link was kept as it is", file.string(),
                             target.string());
}

// Where the file's bytes go: the user's link where the file belongs (the file kept on another
// disk) stays a link, and the file it names is written; replacing the link would leave that
// file behind, unseen. A link to nothing is refused.
base::Result<fs::path> linkedFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_symlink(file, ec)) return file;
  fs::path target = fs::canonical(file, ec);
  if (!ec) return target;
  base::Error why = danglingLink(file);
  return base::Fail(why ? why : base::Error::New(ec.message()));
}

base::Error writeThroughLink(const fs::path& file, std::string_view data) {
  auto dest = linkedFile(file);
  if (!dest) return dest.error();
  return configfile::WriteAtomic(*dest, data);
}

}  // namespace

base::Result<std::optional<std::string>> ProfileService::readProfilesFile() const {
  if (!readOnly_) {
    // A file migrated to the current version is written back as a save is.
    auto loaded = configversion::loadAndMigrate(FilePath(), configversion::ProfilesChain(), writeThroughLink);
    if (loaded && !loaded->has_value()) {
      if (base::Error link = danglingLink(FilePath())) return base::Fail(std::move(link));
    }
    return loaded;
  }
  auto bytes = configversion::ReadStoredFile(FilePath(), configversion::ProfilesChain().FileLimit);
  if (!bytes) {
    if (!base::IsFileMissing(bytes.error())) return std::unexpected(bytes.error());
    if (base::Error link = danglingLink(FilePath())) return base::Fail(std::move(link));
    return std::optional<std::string>();
  }
  return std::optional<std::string>(TRY(configversion::migrateInMemory(std::move(*bytes), configversion::ProfilesChain())));
}

base::Error ProfileService::loadFromDisk() {
  auto data = readProfilesFile();
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  if (!data) {
    loadError_ = base::Wrap(data.error(), "failed to load profiles");
    return loadError_;
  }
  if (!data->has_value()) {
    profiles_.clear();
    pendingAssociationLegacyLinks_.clear();
    quarantinedSequences_.clear();
    quarantinedDuplicates_.clear();
    loadError_ = {};
    return {};
  }
  auto decoded = DecodeProfilesFile(**data);
  if (!decoded) {
    loadError_ = base::Wrap(decoded.error(), "failed to unmarshal profiles");
    return loadError_;
  }
  profiles_.clear();
  quarantinedDuplicates_.clear();
  std::set<std::string> taken;
  for (const Profile& p : *decoded) taken.insert(p.ID);
  std::map<std::string, size_t> repeats;
  // The IDs placed so far, looked up by a set: a search of the list for each entry took 10 s for
  // a file of 40,000 profiles.
  std::set<std::string> placed;
  for (Profile& p : *decoded) {
    if (placed.insert(p.ID).second) {
      profiles_.push_back(std::move(p));
      continue;
    }
    // A later entry with an ID already taken gets an ID of its own: held back, it could be
    // hidden behind another account's copy for good and never be edited.
    const size_t n = ++repeats[p.ID];
    std::string fresh = derivedDuplicateID(p.ID, n, 0);
    for (size_t attempt = 1; taken.contains(fresh) && attempt < 16; ++attempt) {
      fresh = derivedDuplicateID(p.ID, n, attempt);
    }
    if (!taken.contains(fresh)) {
      base::Logf("[Profiles] duplicate profile id given a new id id={} new_id={} name={} owner={}",
                 base::Quote(p.ID), base::Quote(fresh), base::Quote(p.Name), base::Quote(p.AccountID));
      taken.insert(fresh);
      p.ID = std::move(fresh);
      profiles_.push_back(std::move(p));
    } else {
      base::Logf("[Profiles] duplicate profile id held back id={} name={} owner={}", base::Quote(p.ID),
                 base::Quote(p.Name), base::Quote(p.AccountID));
      quarantinedDuplicates_.push_back(std::move(p));
    }
  }
  pendingAssociationLegacyLinks_.clear();
  quarantinedSequences_.clear();
  for (Profile& p : profiles_) {
    p.Active = false;
    if (!p.LinkedExecutables.empty()) {
      pendingAssociationLegacyLinks_[p.ID] = p.LinkedExecutables;
      p.LinkedExecutables = NullableList<LinkedExecutable>();
    }
    auto [language, known] = normalizeOptionalResponseLanguage(p.ResponseLanguage);
    p.ResponseLanguage = known ? language : "";
  }

  // A sequence whose keypress hold is out of range is disabled in memory; the file keeps it as
  // it is. The rest of the store saves normally: one such value must not stop every later save.
  std::vector<std::string> notes;
  for (size_t i = 0; i < profiles_.size(); ++i) {
    Profile& p = profiles_[i];
    for (size_t j = 0; j < p.Sequences.size(); ++j) {
      Sequence& s = p.Sequences[j];
      base::Error err = validateSequenceCommandDuration(s);
      if (!err) continue;
      if (s.Enabled) quarantinedSequences_[i].push_back(j);
      s.Enabled = false;
      notes.push_back(fmt::format("profile {}: {}", base::Quote(p.Name), err.Message()));
    }
  }
  // A warning, not a failure: the load worked and every save goes on.
  if (!notes.empty()) {
    std::string joined;
    for (const std::string& n : notes) joined += (joined.empty() ? "" : "; ") + n;
    base::Logf(
        "[Profiles] profiles contain unsupported sequence command holds; affected sequences were "
        "disabled and storage was left unchanged: {}",
        joined);
  }

  loadError_ = {};
  std::vector<keptConfirmations> before;
  for (size_t i = 0; i < profiles_.size(); ++i) {
    keptConfirmations kept = keptConfirmations::Of(i, profiles_[i]);
    if (reconcileCurrentPackConfirmations(profiles_[i], games_)) before.push_back(std::move(kept));
  }
  if (!before.empty()) {
    if (base::Error err = saveToDisk()) {
      keptConfirmations::PutBack(before, profiles_);
      loadError_ = base::Wrap(err, "failed to persist pack confirmation migration");
      return loadError_;
    }
  }
  return {};
}

base::Result<platform::StoreFileLock> ProfileService::holdFileLocked() {
  if (configDir_.empty()) return platform::StoreFileLock();
  platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(FilePath()), "failed to lock profiles file");
  const platform::FileStamp now = TRY_WRAP(platform::StampFile(FilePath()), "failed to read profiles file");
  if (now == fileStamp_) return lock;
  // Changed by another process: read again, keeping what lives in memory only.
  std::vector<std::string> active;
  for (const Profile& p : profiles_) {
    if (p.Active) active.push_back(p.ID);
  }
  if (base::Error err = loadFromDisk()) return base::Fail(err);
  for (Profile& p : profiles_) {
    p.Active = std::find(active.begin(), active.end(), p.ID) != active.end();
  }
  return lock;
}

base::Error ProfileService::saveToDisk() {
  if (readOnly_) return base::Error::New("profiles were opened read-only");
  if (loadError_) return base::Wrap(loadError_, "refusing to overwrite profiles after failed load");
  std::error_code ec;
  if (fs::create_directories(configDir_, ec)) fs::permissions(configDir_, fs::perms::owner_all, ec);
  if (ec) return base::Wrap(base::Error::New(ec.message()), "failed to create config directory");

  // Each profile is written as the file keeps it (not active, its legacy links, its held-back
  // sequences enabled): those few fields are set in place for the encoding and put back after
  // it, however it ends, rather than every profile copied (a large one holds its commands by
  // the hundred thousand).
  struct storedForm {
    Profile& p;
    bool active;
    NullableList<LinkedExecutable> links;
    std::vector<size_t> enabled;  // the held-back sequences enabled for the file
  };
  std::vector<storedForm> changed;
  changed.reserve(profiles_.size());
  const base::ScopeExit putBack([&] {
    for (storedForm& f : changed) {
      f.p.Active = f.active;
      f.p.LinkedExecutables = std::move(f.links);
      for (size_t j : f.enabled) f.p.Sequences[j].Enabled = false;
    }
  });
  std::vector<const Profile*> records;
  records.reserve(profiles_.size() + quarantinedDuplicates_.size());
  for (size_t i = 0; i < profiles_.size(); ++i) {
    Profile& p = profiles_[i];
    storedForm& f = changed.emplace_back(storedForm{p, p.Active, std::move(p.LinkedExecutables), {}});
    p.Active = false;
    auto pending = pendingAssociationLegacyLinks_.find(p.ID);
    p.LinkedExecutables = pending != pendingAssociationLegacyLinks_.end()
                              ? NullableList<LinkedExecutable>(pending->second)
                              : NullableList<LinkedExecutable>();
    if (auto q = quarantinedSequences_.find(i); q != quarantinedSequences_.end()) {
      for (size_t j : q->second) {
        if (j < p.Sequences.size() && !p.Sequences[j].Enabled) {
          p.Sequences[j].Enabled = true;
          f.enabled.push_back(j);
        }
      }
    }
    records.push_back(&p);
  }
  for (const Profile& p : quarantinedDuplicates_) records.push_back(&p);
  auto bytes = EncodeProfilesFile(records);
  if (!bytes) return base::Wrap(bytes.error(), "failed to marshal profiles");
  // Never a file the next start would refuse to read.
  if (bytes->size() > configversion::kProfilesFileLimit) {
    return base::Error::Format("failed to write profiles file: file too large ({} bytes > {} max)", bytes->size(),
                               configversion::kProfilesFileLimit);
  }
  auto dest = linkedFile(FilePath());
  if (!dest) return base::Wrap(dest.error(), "failed to write profiles file");
  const ProfilesWriteFunc& write = write_ ? write_ : ProfilesWriteFunc(configfile::WriteAtomic);
  if (base::Error err = write(*dest, *bytes)) {
    return base::Wrap(err, "failed to write profiles file");
  }
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  return {};
}

// ---- Reads ----

Profile* ProfileService::findLocked(const std::string& id) {
  for (Profile& p : profiles_) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

Profile ProfileService::sanitizeProfileLinkedExecutablesForRead(const Profile& p) const {
  Profile out = cloneProfileForCoordinator(p);
  if (!foreignExecutable_) return out;
  std::erase_if(out.LinkedExecutables, [&](const LinkedExecutable& link) {
    return foreignExecutable_(p.GameID, link);
  });
  return out;
}

void ProfileService::project(Profile& p, const AssociationProjector& projector) const {
  if (projector) p.LinkedExecutables = NullableList<LinkedExecutable>(projector(p));
}

std::vector<Profile> ProfileService::GetProfiles() {
  std::vector<Profile> out;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    const profileViewerScope scope = viewerScope();
    for (const Profile& p : profiles_) {
      if (canReadProfileLocked(scope, p)) out.push_back(sanitizeProfileLinkedExecutablesForRead(p));
    }
    projector = associationProjector_;
  }
  for (Profile& p : out) project(p, projector);
  return out;
}

std::string ProfileService::ActiveProfileID() {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (const Profile& p : profiles_) {
    if (p.Active && canReadProfileLocked(scope, p)) return p.ID;
  }
  return {};
}

std::optional<Profile> ProfileService::getProfileForViewerScope(const std::string& id,
                                                                const profileViewerScope& scope) {
  std::optional<Profile> out;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    for (const Profile& p : profiles_) {
      if (p.ID == id && canReadProfileLocked(scope, p)) {
        out = sanitizeProfileLinkedExecutablesForRead(p);
        break;
      }
    }
    projector = associationProjector_;
  }
  if (out) project(*out, projector);
  return out;
}

std::optional<Profile> ProfileService::GetProfile(const std::string& id) {
  return getProfileForViewerScope(id, currentViewerScope());
}

std::optional<Profile> ProfileService::GetProfileWithoutCommands(const std::string& id) {
  std::optional<Profile> out;
  AssociationProjector projector;
  {
    // Exclusive: the stored lists are set aside while the rest is copied, and put back.
    std::unique_lock lk(mu_);
    const profileViewerScope scope = viewerScope();
    for (Profile& p : profiles_) {
      if (p.ID != id || !canReadProfileLocked(scope, p)) continue;
      struct SetAside {
        Profile& p;
        NullableList<ManualCommand> manual = std::move(p.ManualCommands);
        NullableList<LearnedCommand> learned = std::move(p.LearnedCommands);
        ~SetAside() {
          p.ManualCommands = std::move(manual);
          p.LearnedCommands = std::move(learned);
        }
      };
      const SetAside aside{p};
      out = sanitizeProfileLinkedExecutablesForRead(p);
      break;
    }
    projector = associationProjector_;
  }
  if (out) {
    out->ManualCommands = {};
    out->LearnedCommands = {};
    project(*out, projector);
  }
  return out;
}

base::Result<Profile> ProfileService::GetWatcherProfile(const std::string& id) {
  Profile out;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    const profileViewerScope scope = viewerScope();
    const Profile* found = nullptr;
    for (const Profile& p : profiles_) {
      if (p.ID == id) {
        found = &p;
        break;
      }
    }
    if (!found) return base::Fail(NotFound(id));
    if (!canAccessProfileWatchers(scope, *found)) return base::Fail(WatchersUnavailable());
    out = sanitizeProfileLinkedExecutablesForRead(*found);
    projector = associationProjector_;
  }
  project(out, projector);
  return out;
}

bool ProfileService::HasProfileForGame(const std::string& game_id) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  return std::any_of(profiles_.begin(), profiles_.end(), [&](const Profile& p) {
    return p.GameID == game_id && canReadProfileLocked(scope, p);
  });
}

int64_t ProfileService::storedProfileCount() {
  std::shared_lock lk(mu_);
  return static_cast<int64_t>(profiles_.size());
}

int64_t ProfileService::heldBackDuplicateCount() {
  std::shared_lock lk(mu_);
  return static_cast<int64_t>(quarantinedDuplicates_.size());
}

// ---- Snapshot, restore, stored reconciliation ----

std::optional<Profile> ProfileService::coordinatorProfileSnapshot(const std::string& id) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (const Profile& p : profiles_) {
    if (p.ID == id && canReadProfileLocked(scope, p)) return cloneProfileForCoordinator(p);
  }
  return std::nullopt;
}


base::Error ProfileService::restoreCoordinatorProfileSnapshot(const Profile& snapshot) {
  base::Error err;
  bool changed = false;
  ManualCommandChangeHandler handler;
  {
    std::unique_lock lk(mu_);
    auto file = TRY(holdFileLocked());
    const profileViewerScope scope = viewerScope();
    Profile* stored = findLocked(snapshot.ID);
    if (!stored || !canWriteProfileLocked(*stored, scope)) return NotFound(snapshot.ID);
    Profile previous = cloneProfileForCoordinator(*stored);
    *stored = cloneProfileForCoordinator(snapshot);
    err = saveToDisk();
    if (err) {
      *stored = std::move(previous);
    } else {
      changed = profileCommandsChanged(previous, snapshot);
    }
    handler = manualCommandChangeHandler_;
  }
  if (!err && changed && handler) handler(snapshot.ID);
  return err;
}

base::Error ProfileService::reconcileConfirmationDefaults(Profile& profile) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  if (loadError_) {
    return base::Wrap(loadError_, "profile safety state is unavailable after a failed load");
  }
  Profile* stored = findLocked(profile.ID);
  if (!stored) {
    reconcileCurrentPackConfirmations(profile, games_);
    return {};
  }
  // The reconciliation reads the game and the two confirmation fields only: a whole copy of a
  // large profile is made only when they change.
  Profile probe;
  probe.GameID = stored->GameID;
  probe.AlwaysConfirmActions = stored->AlwaysConfirmActions;
  probe.PackConfirmationState = clonePackConfirmationState(stored->PackConfirmationState);
  if (reconcileCurrentPackConfirmations(probe, games_)) {
    Profile next = cloneProfileForCoordinator(*stored);
    next.AlwaysConfirmActions = std::move(probe.AlwaysConfirmActions);
    next.PackConfirmationState = std::move(probe.PackConfirmationState);
    Profile previous = std::move(*stored);
    *stored = std::move(next);
    if (base::Error err = saveToDisk()) {
      *stored = std::move(previous);
      return base::Wrap(err, "persist pack confirmation defaults");
    }
  }
  profile.AlwaysConfirmActions = stored->AlwaysConfirmActions;
  profile.PackConfirmationState = clonePackConfirmationState(stored->PackConfirmationState);
  return {};
}

base::Error ProfileService::reconcileGamePackConfirmations(const std::string& game_id,
                                                          const std::vector<std::string>& defaults) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  std::vector<keptConfirmations> previous;
  for (size_t i = 0; i < profiles_.size(); ++i) {
    if (profiles_[i].GameID != game_id) continue;
    keptConfirmations kept = keptConfirmations::Of(i, profiles_[i]);
    if (reconcilePackConfirmations(profiles_[i], defaults)) previous.push_back(std::move(kept));
  }
  if (previous.empty()) return {};
  base::Error err = saveToDisk();
  if (err) keptConfirmations::PutBack(previous, profiles_);
  return err;
}

}  // namespace ombrel::app
