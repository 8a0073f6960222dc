#include "app/personalities/personality_service.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/errors/log.h"
#include "base/files/set_aside.h"
#include "base/files/stored_file.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"
#include "configfile/atomic_write.h"
#include "configversion/chains.h"
#include "configversion/load.h"
#include "engine/json/json_record_read.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLocalUserID = "local-dev";

std::string Owner(const Personality& p) { return std::string(base::TrimUnicodeSpace(p.AccountID)); }

// The file: "version" is the migration's, written here and read by it.
struct PersonalitiesFile {
  int64_t version = 0;
  std::vector<Personality> items;
};
constexpr auto JsonFieldsOf(const PersonalitiesFile*) {
  return std::tuple{base::JsonKey("version", &PersonalitiesFile::version, base::kNeverRead),
                    base::JsonKey("items", &PersonalitiesFile::items)};
}

}  // namespace

void PersonalityService::SetAuthService(AuthStateSource* state, AccountAuthority* identity) {
  std::lock_guard lk(mu_);
  authState_ = state;
  authIdentity_ = identity;
}

void PersonalityService::startup(const base::Context& ctx) {
  const fs::path dir = platform::ConfigDir();
  if (dir.is_relative()) {
    // Without a per-user folder the file would land in whatever the current folder is.
    ctx_ = ctx;
    base::Outf("Failed to get config dir: {}\n",
               "no per-user configuration folder (XDG_CONFIG_HOME and HOME are unset)");
    return;
  }
  startup(ctx, dir);
}

void PersonalityService::startup(const base::Context& ctx, fs::path config_dir) {
  ctx_ = ctx;
  std::error_code ec;
  if (fs::create_directories(config_dir, ec)) fs::permissions(config_dir, fs::perms::owner_all, ec);
  if (ec) {
    base::Outf("Failed to create config dir: {}: {}\n", config_dir.string(), ec.message());
    return;
  }
  configDir_ = std::move(config_dir);
  if (base::Error err = load(/*locked=*/false)) base::Outf("Failed to load personalities: {}\n", err);
}

PersonalityService::Viewer PersonalityService::viewerScope() {
  if (!authState_ || !authIdentity_) return {std::string(kLocalUserID), true};
  const AuthState state = authState_->GetAuthState();
  std::string id(base::TrimUnicodeSpace(authIdentity_->GetUserID()));
  if (state.Status != kAuthStatusAuthenticated || id.empty()) return {"", false};
  return {std::move(id), true};
}

base::Error PersonalityService::load(bool locked) {
  auto data = configversion::LoadAndMigrate(FilePath(), configversion::PersonalitiesChain());
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  base::Error err;
  bool damaged = false;
  std::vector<Personality> items;
  if (!data) {
    err = base::Wrap(data.error(), "load personalities");
    damaged = configversion::IsDamagedFile(data.error());
  } else if (data->has_value()) {
    nlohmann::json j = base::ParseJson(**data);
    base::Error decoded = j.is_discarded() ? base::Error::New("invalid JSON") : base::Error();
    PersonalitiesFile file;
    if (!decoded) decoded = engine::ReadJsonTable(j, file, engine::kJsonPathReader);
    if (!decoded) items = std::move(file.items);
    if (decoded) {
      err = base::Wrap(decoded, "unmarshal personalities");
      damaged = true;
    }
  }
  if (!err) {
    personalities_ = std::move(items);
    return {};
  }
  if (damaged && !locked) {
    // Set aside only under the store's lock, and only if it is still damaged there: another
    // program may have repaired or set it aside meanwhile.
    auto lock = platform::LockStoreFile(FilePath());
    if (lock) return load(/*locked=*/true);
    base::Outf("Failed to lock personalities: {}\n", lock.error());
  }
  // A damaged file is set aside, never overwritten: the user's own personalities stay in the
  // copy, and this run starts from none. A newer program's file is kept as it is, unwritten.
  if (damaged && !base::SetAsideDamagedStore(FilePath(), err, "Personalities", "personalities").write_refused) {
    personalities_.clear();
    fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
    return {};
  }
  loadError_ = err;
  return loadError_;
}

base::Error PersonalityService::save() {
  if (loadError_) return base::Wrap(loadError_, "refusing to overwrite personalities after failed load");
  if (configDir_.empty()) {
    return base::Error::New("write file: no per-user configuration folder to keep personalities in");
  }
  base::JsonWriter w;
  const PersonalitiesFile file{.version = configversion::PersonalitiesChain().Current, .items = {}};
  base::WriteJsonRecordWith(w, file, &PersonalitiesFile::items, personalities_);
  auto compact = w.Finish();
  if (!compact) return base::Wrap(compact.error(), "marshal");
  const std::string bytes = base::IndentJson(*compact, "", "  ");
  // Never a file the next start would refuse to read.
  TRY_WRAP(base::CheckStoredFileSize(bytes, configversion::PersonalitiesChain().FileLimit), "write file");
  TRY_WRAP(configfile::WriteAtomic(FilePath(), bytes), "write file");
  fileStamp_ = platform::StampFile(FilePath()).value_or(platform::FileStamp{});
  return {};
}

base::Result<platform::StoreFileLock> PersonalityService::holdFileLocked() {
  if (configDir_.empty()) return platform::StoreFileLock();
  platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(FilePath()), "lock personalities");
  const platform::FileStamp now = TRY_WRAP(platform::StampFile(FilePath()), "load personalities");
  if (now != fileStamp_ && !loadError_) TRY(load(/*locked=*/true));
  return lock;
}

std::vector<Personality> PersonalityService::listLocked(const Viewer& viewer, bool unowned_too) const {
  std::vector<Personality> out = BuiltInPersonalities();
  for (const Personality& p : personalities_) {
    const bool mine = viewer.signed_in && (Owner(p) == viewer.user_id || (unowned_too && Owner(p).empty()));
    if (p.BuiltIn || mine) out.push_back(p);
  }
  return out;
}

std::vector<Personality> PersonalityService::previewPersonalities() {
  std::lock_guard lk(mu_);
  return listLocked(viewerScope(), true);
}

std::vector<Personality> PersonalityService::GetPersonalities() {
  std::lock_guard lk(mu_);
  const Viewer viewer = viewerScope();
  const bool unclaimed = std::any_of(personalities_.begin(), personalities_.end(), [](const Personality& p) {
    return !p.BuiltIn && Owner(p).empty();
  });
  if (viewer.signed_in && unclaimed) {
    auto file = holdFileLocked();
    if (!file) base::Outf("Failed to migrate personality ownership: {}\n", file.error());
    bool claimed = false;
    for (Personality& p : personalities_) {
      if (p.BuiltIn || !Owner(p).empty()) continue;
      p.AccountID = viewer.user_id;
      claimed = true;
    }
    if (claimed) {
      if (base::Error err = save()) base::Outf("Failed to migrate personality ownership: {}\n", err);
    }
  }
  return listLocked(viewer, false);
}

base::Result<Personality> PersonalityService::CreatePersonality(std::string name, std::string prompt,
                                                                std::string tone) {
  std::lock_guard lk(mu_);
  auto file = TRY(holdFileLocked());
  const Viewer viewer = viewerScope();
  if (!viewer.signed_in) return base::Failf("must be authenticated to create custom personalities");
  std::string id = TRY(base::NewUUID());
  Personality p{.ID = std::move(id), .AccountID = viewer.user_id, .Name = std::move(name),
                .Prompt = std::move(prompt), .Tone = std::move(tone), .BuiltIn = false};
  personalities_.push_back(p);
  if (base::Error err = save()) {
    personalities_.pop_back();  // what is held stays what the file holds
    return base::Fail(base::Wrap(err, "save personalities"));
  }
  return p;
}

base::Error PersonalityService::UpdatePersonality(const Personality& personality) {
  std::lock_guard lk(mu_);
  auto file = TRY(holdFileLocked());
  const Viewer viewer = viewerScope();
  if (personality.BuiltIn) return base::Error::New("cannot update built-in personality");
  if (!viewer.signed_in) return base::Error::New("must be authenticated to update custom personalities");
  auto it = std::find_if(personalities_.begin(), personalities_.end(),
                         [&](const Personality& p) { return p.ID == personality.ID; });
  if (it == personalities_.end()) return base::Error::Format("personality not found: {}", personality.ID);
  if (Owner(*it) != viewer.user_id) {
    return base::Error::New("cannot update personality owned by another user");
  }
  const Personality before = *it;
  it->Name = personality.Name;
  it->Prompt = personality.Prompt;
  it->Tone = personality.Tone;
  it->BuiltIn = false;
  base::Error err = save();
  if (err) *it = before;
  return err;
}

base::Error PersonalityService::DeletePersonality(std::string_view id) {
  std::lock_guard lk(mu_);
  auto file = TRY(holdFileLocked());
  const Viewer viewer = viewerScope();
  if (IsBuiltInPersonalityID(id)) return base::Error::New("cannot delete built-in personality");
  auto it = std::find_if(personalities_.begin(), personalities_.end(),
                         [&](const Personality& p) { return p.ID == id; });
  if (it == personalities_.end()) return base::Error::Format("personality not found: {}", id);
  if (!viewer.signed_in) return base::Error::New("must be authenticated to delete custom personalities");
  if (Owner(*it) != viewer.user_id) {
    return base::Error::New("cannot delete personality owned by another user");
  }
  personalities_.erase(it);
  return save();
}

}  // namespace ombrel::app
