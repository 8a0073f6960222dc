#include "engine/vision/watcher/watcher_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/time/time.h"
#include "base/text/trim.h"

namespace ombrel::vision {
namespace {

base::Error scopeAndValidate(const std::string& profile_id, const engine::WatcherConfig& w) {
  if (w.ProfileID != profile_id) return base::Error::New("watcher profile does not match storage scope");
  return ValidateWatcher(w);
}

// One JSON line per watcher set aside, appended with O_APPEND so earlier ones stay.
base::Error appendSideFile(const std::filesystem::path& path, const std::string& profile_id,
                           const engine::WatcherConfig& w) {
  base::JsonWriter jw;
  jw.BeginObject();
  jw.Key("profileId").String(profile_id);
  jw.Key("setAsideAt").String(base::FormatRFC3339(base::Time::FromTimePoint(std::chrono::system_clock::now()).Local()));
  jw.Key("watcher");
  engine::WriteJson(jw, w);
  jw.EndObject();
  auto line = jw.Finish();
  if (!line) return line.error();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::Format("open {}: {}", path.string(), std::strerror(errno));
  *line += '\n';
  const ssize_t n = ::write(fd, line->data(), line->size());
  const int saved = errno;
  ::fsync(fd);
  ::close(fd);
  if (n != static_cast<ssize_t>(line->size())) {
    return base::Error::Format("write {}: {}", path.string(), std::strerror(saved));
  }
  return {};
}

}  // namespace

base::Error ValidateWatcher(const engine::WatcherConfig& cfg) {
  if (base::TrimUnicodeSpace(cfg.ID).empty()) return base::Error::New("watcher ID cannot be empty");
  if (base::TrimUnicodeSpace(cfg.ProfileID).empty()) return base::Error::New("watcher profile ID cannot be empty");
  if (cfg.Region.Width <= 0 || cfg.Region.Height <= 0) {
    return base::Error::New("watcher region must have positive width and height");
  }
  if (base::TrimUnicodeSpace(cfg.WindowAnchorProcessName).empty() || !cfg.WindowRelativeRegion) {
    return base::Error::New("watcher target must be a linked profile window");
  }
  const engine::NormalizedRect& r = *cfg.WindowRelativeRegion;
  const bool inside = r.X >= 0 && r.Y >= 0 && r.Width > 0 && r.Height > 0 && r.X <= 1 && r.Y <= 1 &&
                      r.Width <= 1 && r.Height <= 1 && r.X + r.Width <= 1 && r.Y + r.Height <= 1;
  if (!inside) return base::Error::New("watcher window-relative region is invalid");
  if (cfg.AFKTimeoutMinutes < 5 || cfg.AFKTimeoutMinutes > 60) {
    return base::Error::New("watcher AFK timeout must be between 5 and 60 minutes");
  }
  return engine::ValidateWatcherConfig(cfg);
}

base::Error ValidateWatcherListChange(const std::string& profile_id, const std::vector<engine::WatcherConfig>& before,
                                      const std::vector<engine::WatcherConfig>& after) {
  for (const engine::WatcherConfig& w : after) {
    const bool untouched = std::any_of(before.begin(), before.end(), [&](const engine::WatcherConfig& b) {
      return b == w;
    });
    if (!untouched) TRY(scopeAndValidate(profile_id, w));
  }
  return {};
}

JSONWatcherStore::JSONWatcherStore(std::shared_ptr<ProfileAccess> access, std::filesystem::path side_file)
    : access_(std::move(access)), side_file_(std::move(side_file)) {}

std::mutex& JSONWatcherStore::profileLock(const std::string& profile_id) {
  if (access_) {
    if (std::mutex* shared = access_->ListLock(profile_id)) return *shared;
  }
  std::lock_guard lk(locks_mu_);
  std::unique_ptr<std::mutex>& slot = locks_[profile_id];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

base::Result<std::vector<engine::WatcherConfig>> JSONWatcherStore::loadStoredLocked(const std::string& profile_id) {
  if (!access_) return base::Failf("watcher store not configured");
  auto stored = access_->GetWatchers(profile_id);
  if (!stored) return stored;
  // A watcher of another schema version cannot be read as one. It alone leaves the list; the
  // others stay as they are.
  std::vector<engine::WatcherConfig> kept;
  bool dropped = false;
  for (engine::WatcherConfig& w : *stored) {
    if (w.SchemaVersion == engine::kWatcherSchemaVersion) {
      kept.push_back(std::move(w));
      continue;
    }
    dropped = true;
    base::Logf("[Vision] watcher set aside id={} profile={} schema={} file={}", base::Quote(w.ID),
               base::Quote(profile_id), w.SchemaVersion, base::Quote(side_file_.string()));
    if (!side_file_.empty()) {
      if (base::Error err = appendSideFile(side_file_, profile_id, w)) {
        // Not dropped from the profile unless its copy is safe.
        return base::Fail(base::Wrap(err, fmt::format("set aside watcher {}", base::Quote(w.ID))));
      }
    }
  }
  if (dropped) {
    if (base::Error err = access_->SaveWatchers(profile_id, kept)) return base::Fail(base::Wrap(err, "set aside legacy watchers"));
  }
  return kept;
}

base::Result<WatcherListing> JSONWatcherStore::Load(const std::string& profile_id) {
  std::lock_guard lk(profileLock(profile_id));
  auto stored = loadStoredLocked(profile_id);
  if (!stored) return std::unexpected(stored.error());
  WatcherListing out;
  for (engine::WatcherConfig& w : *stored) {
    if (base::Error err = scopeAndValidate(profile_id, w)) {
      base::Error wrapped = base::Wrap(err, fmt::format("load watcher {}", base::Quote(w.ID)));
      base::Logf("[Vision] watcher invalid profile={} err={}", base::Quote(profile_id), base::Quote(wrapped.Message()));
      out.Invalid.push_back({std::move(w), wrapped.Message()});
      continue;
    }
    out.Watchers.push_back(std::move(w));
  }
  return out;
}

base::Error JSONWatcherStore::Save(const std::string& profile_id, const std::vector<engine::WatcherConfig>& list) {
  if (!access_) return base::Error::New("watcher store not configured");
  std::lock_guard lk(profileLock(profile_id));
  const std::vector<engine::WatcherConfig> before = TRY(access_->GetWatchers(profile_id));
  TRY(ValidateWatcherListChange(profile_id, before, list));
  return access_->SaveWatchers(profile_id, list);
}

base::Error JSONWatcherStore::Update(const std::string& profile_id, const Edit& edit) {
  std::lock_guard lk(profileLock(profile_id));
  auto stored = loadStoredLocked(profile_id);
  if (!stored) return stored.error();
  std::vector<engine::WatcherConfig> next = *stored;
  TRY(edit(next));
  bool changed = next.size() != stored->size();
  for (size_t i = 0; !changed && i < next.size(); ++i) changed = next[i] != (*stored)[i];
  if (!changed) return {};
  TRY(ValidateWatcherListChange(profile_id, *stored, next));
  return access_->SaveWatchers(profile_id, next);
}

}  // namespace ombrel::vision
