// The store: load, persist, and the three UI operations over the current account's states.
#include "app/gameassociations/game_association_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/shell/gamesetup/executable_icon.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/files/atomic_file.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/files/set_aside.h"
#include "base/files/read_file.h"
#include "base/files/stored_file.h"
#include "base/text/trim.h"

namespace ombrel::app {

GameAssociationService::GameAssociationService(GameAssociationDeps deps) : deps_(std::move(deps)) {
  path_ = deps_.configDir / "game-associations.json";
  if (!deps_.drives) deps_.drives = std::make_shared<platform::DriveMap>(platform::DriveMap::Default());
  auto drives = deps_.drives;
  if (!deps_.stat) {
    deps_.stat = [drives](const std::string& p) -> base::Result<AssociationFileInfo> {
      auto host = drives->HostPath(p);
      if (!host) return base::Fail(base::Error(std::make_shared<base::FileSystemError>("stat", p, ENOENT)));
      struct stat st {};
      // The file's status, through links: a link to nothing or to a folder is no executable.
      if (::stat(host->c_str(), &st) != 0) {
        return base::Fail(base::Error(std::make_shared<base::FileSystemError>("stat", *host, errno)));
      }
      return AssociationFileInfo{.size = st.st_size,
                                 .modifiedNanos = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                 .device = st.st_dev,
                                 .inode = st.st_ino,
                                 .directory = S_ISDIR(st.st_mode)};
    };
  }
  if (!deps_.extractIcon) {
    deps_.extractIcon = [drives](const std::string& p) -> base::Result<std::string> {
      auto host = drives->HostPath(p);
      if (!host) return base::Failf("executable path has no host file");
      return extractExecutableIcon(host->string());
    };
  }
}

void GameAssociationService::setChangeHandler(GameAssociationChangeHandler handler) {
  std::lock_guard lk(mu_);
  onChange_ = std::move(handler);
}

base::Error GameAssociationService::ensureLoaded() {
  {
    std::lock_guard lk(mu_);
    if (loaded_) return loadErr_;
  }
  return load();
}

base::Error GameAssociationService::load() {
  std::lock_guard lk(mu_);
  if (loaded_) return loadErr_;
  loaded_ = true;
  auto fail = [this](base::Error err) {
    loadErr_ = std::move(err);
    return loadErr_;
  };
  // A damaged file would otherwise block every game's associations for good: start empty. A
  // file of another version is a newer program's and stays untouched, the store closed.
  auto damaged = [this](const base::Error& err) {
    damaged_ = true;
    status_ = {.Damaged = true, .Problem = err.Message()};
    base::Logf("[GameAssociations] damaged store, starting empty; set aside at the next save err={}",
               base::Quote(err.Message()));
    return base::Error();
  };
  auto data = base::ReadUserFile(path_, base::kStoredFileLimit);
  if (!data) {
    if (base::IsFileMissing(data.error())) return {};
    // One that cannot be read (over the size limit, not a regular file) is damaged too.
    return damaged(base::Wrap(data.error(), "read game associations"));
  }
  auto file = DecodeGameAssociationFile(*data);
  if (!file) return damaged(base::Wrap(file.error(), "decode game associations"));
  if (file->version != 1) return fail(base::Error::Format("unsupported game association store version {}", file->version));
  StateMap loaded;
  for (auto& s : file->states) {
    if (auto err = validateStoredGameAssociation(s)) return damaged(base::Wrap(err, "invalid game association store"));
    loaded[gameAssociationMapKey(s.AccountID, s.GameKey)] = std::move(s);
  }
  states_ = std::move(loaded);
  return {};
}

base::Error GameAssociationService::persistLocked() {
  if (loadErr_) return base::Wrap(loadErr_, "refusing to overwrite game associations after failed load");
  std::vector<storedGameAssociationState> all;
  all.reserve(states_.size());
  for (const auto& [key, s] : states_) all.push_back(s);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::tie(a.AccountID, a.GameKey) < std::tie(b.AccountID, b.GameKey);
  });
  std::string bytes = TRY(EncodeGameAssociationFile(all));
  // The reader's bound: a larger file would load as damaged, every association gone.
  TRY(base::CheckStoredFileSize(bytes, base::kStoredFileLimit));
  if (damaged_) {
    const base::SetAsideOutcome aside =
        base::SetAsideDamagedStore(path_, base::Error::New(status_.Problem), "GameAssociations", "store");
    if (aside.write_refused) return base::Error::New("refusing to overwrite the damaged game associations file");
    damaged_ = false;
    status_.SetAsidePath = aside.aside.string();
  }
  if (deps_.write) return deps_.write(path_, bytes);
  return base::WriteFileAtomic(path_, bytes);
}

GameAssociationStoreStatus GameAssociationService::StoreStatus() {
  std::lock_guard lk(mu_);
  return status_;
}

GameAssociationState GameAssociationService::snapshotOf(const storedGameAssociationState& s) {
  return {.GameKey = s.GameKey,
          .Revision = revisionForGameAssociation(s.GameKey, s.Executables),
          .Executables = s.Executables};
}

base::Result<GameAssociationState> GameAssociationService::GetAssociations(const std::string& game_key) {
  const std::string key(base::TrimUnicodeSpace(game_key));
  if (key.empty()) return base::Failf("game key is required");
  TRY(ensureLoaded());
  const gameAssociationAuthority a = captureAuthority();
  GameAssociationState out;
  TRY(withAuthorityHeld(a, [&] {
    std::lock_guard lk(mu_);
    out = snapshotOf(visibleStateForAuthorityLocked(key, a));
    return base::Error();
  }));
  out.InstalledIconDataURL = installedIcon(out.Executables);
  return out;
}

base::Result<std::vector<GameAssociationState>> GameAssociationService::ListAssociations() {
  std::vector<GameAssociationState> out = TRY(listVisibleStates());
  for (auto& s : out) s.InstalledIconDataURL = installedIcon(s.Executables);
  return out;
}

base::Result<std::vector<GameAssociationState>> GameAssociationService::listVisibleStates() {
  TRY(ensureLoaded());
  const gameAssociationAuthority a = captureAuthority();
  std::vector<GameAssociationState> out;
  TRY(withAuthorityHeld(a, [&] {
    std::lock_guard lk(mu_);
    std::set<std::string> keys;
    for (const auto& [k, s] : states_) {
      if (a.owns(s.AccountID)) keys.insert(s.GameKey);
    }
    for (const std::string& k : keys) out.push_back(snapshotOf(visibleStateForAuthorityLocked(k, a)));
    return base::Error();
  }));
  return out;
}

base::Result<GameAssociationState> GameAssociationService::SaveAssociations(const GameAssociationState& state) {
  const std::string key(base::TrimUnicodeSpace(state.GameKey));
  if (key.empty()) return base::Failf("game key is required");
  TRY(ensureLoaded());
  const gameAssociationAuthority a = captureAuthority();
  Change change;
  GameAssociationChangeHandler handler;
  TRY(withAuthorityHeld(a, [&]() -> base::Error {
    std::lock_guard lk(mu_);
    const storedGameAssociationState previous = visibleStateForAuthorityLocked(key, a);
    if (state.Revision != revisionForGameAssociation(previous.GameKey, previous.Executables)) {
      return base::Error::New("stale game association revision");
    }
    storedGameAssociationState candidate{.AccountID = a.accountID,
                                         .GameKey = key,
                                         .ConversionSourceKeys = previous.ConversionSourceKeys,
                                         .Executables = state.Executables};
    TRY(validateGameAssociationSave(previous, candidate));
    const StateMap rollback = states_;
    replaceAuthorityStateLocked(a, std::move(candidate));
    std::map<std::string, std::string> changed;
    addAuthorityGameAssociationKeys(changed, key, a);
    if (base::Error err = persistLocked()) {
      states_ = rollback;
      return base::Wrap(err, "save game associations");
    }
    change = recordChangeLocked(rollback, changed);
    handler = onChange_;
    return {};
  }));
  TRY(finishChange(change, {key}, handler));
  return GetAssociations(key);
}

base::Error GameAssociationService::startup(std::shared_ptr<EventEmitter> events) {
  {
    std::lock_guard lk(mu_);
    events_ = std::move(events);
  }
  TRY(load());
  TRY(migrateLegacyProfiles());
  std::vector<GameConfig> games;
  if (deps_.effectiveGames) games = deps_.effectiveGames();
  TRY(reconcileCapturedAuthority(games, captureAuthority()));
  if (deps_.profiles) deps_.profiles->refreshAssociationProjection("");
  return {};
}

}  // namespace ombrel::app
