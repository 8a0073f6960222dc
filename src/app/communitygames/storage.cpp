// Construction, the registry folder and its state files.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "base/files/keyed_merge.h"
#include "base/files/read_file.h"
#include "base/files/stored_file.h"
#include "base/crypto/sha256.h"
#include "base/text/version.h"
#include "configfile/atomic_write.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

std::string trimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

bool communityDigestText(std::string_view s) { return s.size() == 64 && base::IsHex(s); }

bool communityLowerDigestText(std::string_view s) { return s.size() == 64 && base::IsLowerHex(s); }

base::Result<std::string> readCommunityFile(const std::filesystem::path& path, uint64_t limit) {
  auto bytes = base::ReadUserFile(path, limit);
  if (!bytes && base::As<base::FileTooLargeError>(bytes.error())) return base::Failf("community storage exceeds size limit");
  return bytes;
}

base::Error writeCommunityFile(const std::filesystem::path& path, std::string_view bytes, uint64_t limit) {
  // Never a file the next start would refuse to read.
  TRY_WRAP(base::CheckStoredFileSize(bytes, limit), "write " + path.filename().string());
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::Error::Format("create {}: {}", path.parent_path().string(), ec.message());
  return configfile::WriteAtomic(path, bytes);
}

std::filesystem::path communityRegistryDir(const std::filesystem::path& config_dir, std::string_view base_url) {
  return config_dir / "community-game-packs" / base::Sha256Hex(trimSlashes(std::string(base_url))).substr(0, 32);
}

CommunityGameService::CommunityGameService(CommunityGameServiceOptions o)
    : baseURL_(trimSlashes(std::move(o.baseURL))),
      client_(o.http ? std::move(o.http) : std::make_shared<base::HttpClient>()),
      token_(std::move(o.token)),
      definitions_(std::move(o.definitions)),
      dir_(communityRegistryDir(o.configDir, baseURL_)),
      clientVersion_(o.clientVersion.empty() ? std::string(base::VersionText()) : std::move(o.clientVersion)),
      clock_(o.clock ? o.clock : &base::SystemClock()),
      adoptionWindow_(o.adoptionWindow),
      cacheMaxEntries_(o.cacheMaxEntries),
      cacheMaxBytes_(o.cacheMaxBytes) {
  load();
}

void CommunityGameService::setContext(base::Context ctx) {
  std::lock_guard lock(ctxMu);
  ctx_ = std::move(ctx);
}

base::Context CommunityGameService::context() {
  std::lock_guard lock(ctxMu);
  return ctx_;
}

int64_t CommunityGameService::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_->WallNow().time_since_epoch()).count();
}

namespace {

// The subscriptions file as stored: missing reads as none; a damaged file, or a record that fails
// its checks, is an error (what reads fine is still returned).
base::Error readSubscriptions(const std::filesystem::path& file,
                              std::map<std::string, CommunityInstallation>& out) {
  auto bytes = readCommunityFile(file, kCommunityStateLimit);
  if (!bytes) return base::IsFileMissing(bytes.error()) ? base::Error() : bytes.error();
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !j.is_object()) return base::Error::New("invalid community subscriptions");
  auto it = j.find("installations");
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_object()) return base::Error::New("invalid community subscriptions");
  std::vector<base::Error> errs;
  for (auto e = it->begin(); e != it->end(); ++e) {
    CommunityInstallation r;
    if (base::Error err = readCommunityInstallation(e.value(), r)) {
      errs.push_back(base::Wrap(err, "invalid community subscriptions"));
      continue;
    }
    out[e.key()] = std::move(r);
  }
  return base::Join(std::move(errs));
}

base::Error readRevocations(const std::filesystem::path& file, std::set<std::string>& out) {
  auto bytes = readCommunityFile(file, kCommunityStateLimit);
  if (!bytes) return base::IsFileMissing(bytes.error()) ? base::Error() : bytes.error();
  json j = base::ParseJson(*bytes);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return base::Error::New("invalid community revocations");
  if (j.is_null()) return {};
  for (auto e = j.begin(); e != j.end(); ++e) {
    if (!e.value().is_boolean()) return base::Error::New("invalid community revocations");
    if (e.value().get<bool>()) out.insert(e.key());
  }
  return {};
}

}  // namespace

void CommunityGameService::load() {
  std::vector<base::Error> errs;
  errs.push_back(readSubscriptions(dir_ / "subscriptions.json", installations_));
  savedInstallations_ = installations_;
  errs.push_back(readRevocations(dir_ / "revocations.json", revoked_));
  for (const auto& [key, r] : installations_) {
    if (!validCommunityID(key) || r.PackageID != key || r.Release.PackageID != key ||
        r.GameID != communityGameID(key) || r.RegistryOrigin != baseURL_ || !validCommunityID(r.Release.ID) ||
        !communityDigestText(r.Release.Digest))
      errs.push_back(base::Error::New("invalid persisted community identity"));
  }
  loadError_ = base::Join(std::move(errs));
  loadDownloadOutbox();
}

// Another program on this configuration folder (the application beside the developer tool)
// writes the same file: under the file's lock it is read again, and only what this process
// changed since its last read or write goes over what is stored.
base::Error CommunityGameService::persistState(const CommunityInstallation* must_hold) {
  const std::filesystem::path file = dir_ / "subscriptions.json";
  const platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(file), "lock community subscriptions");
  std::map<std::string, CommunityInstallation> stored;
  TRY_WRAP(readSubscriptions(file, stored), "read community subscriptions again");
  if (must_hold) {
    auto held = stored.find(must_hold->PackageID);
    if (held == stored.end() || !SameSubscription(held->second, *must_hold)) {
      return base::Error::New("community installation no longer exists");
    }
  }
  const std::map<std::string, CommunityInstallation> merged =
      base::MergeKeyed(savedInstallations_, installations_, stored);
  base::JsonWriter w;
  w.BeginObject().MapField("installations", merged, [](base::JsonWriter& w, const CommunityInstallation& r) {
    WriteJson(w, r);
  });
  TRY(writeCommunityFile(file, TRY(w.EndObject().Finish())));
  // The other program's records are taken in by assignment, never by erasing one: callers hold
  // references into the map across a save. One the other program removed stays in memory, marked
  // as saved so it is not written back.
  for (const auto& [k, r] : merged) installations_[k] = r;
  savedInstallations_ = merged;
  for (const auto& [k, r] : installations_) {
    if (!merged.contains(k)) savedInstallations_[k] = r;
  }
  return {};
}

base::Result<std::map<std::string, CommunityInstallation>> CommunityGameService::storedSubscriptions() {
  const std::filesystem::path file = dir_ / "subscriptions.json";
  const platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(file), "lock community subscriptions");
  std::map<std::string, CommunityInstallation> stored;
  TRY_WRAP(readSubscriptions(file, stored), "read community subscriptions again");
  return stored;
}

// Withdrawals are only ever added: the stored set and this process's are joined.
base::Error CommunityGameService::persistRevocations() {
  const std::filesystem::path file = dir_ / "revocations.json";
  const platform::StoreFileLock lock = TRY_WRAP(platform::LockStoreFile(file), "lock community revocations");
  std::set<std::string> merged = revoked_;
  TRY_WRAP(readRevocations(file, merged), "read community revocations again");
  base::JsonWriter w;
  w.BeginObject();
  for (const std::string& key : merged) w.BoolField(key, true);
  TRY(writeCommunityFile(file, TRY(w.EndObject().Finish())));
  revoked_.insert(merged.begin(), merged.end());
  pendingRevocations_.clear();
  return {};
}

base::Error CommunityGameService::flushPendingRevocationsLocked(const std::string& package_id) {
  if (loadError_) return base::Error::New("community subscriptions could not be loaded safely");
  if (!pendingRevocations_.contains(package_id)) return {};
  if (base::Error err = persistRevocations())
    return base::Wrap(err, "cannot change community source before pending safety withdrawals are saved");
  return {};
}

}  // namespace ombrel::app
