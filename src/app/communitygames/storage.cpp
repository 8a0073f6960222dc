// Construction, the registry folder and its state files.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/ascii.h"
#include "base/bounded_json.h"
#include "base/http_client.h"
#include "base/json_encoder.h"
#include "base/read_file.h"
#include "base/sha256.h"
#include "base/version.h"
#include "configfile/atomic_write.h"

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

base::Error writeCommunityFile(const std::filesystem::path& path, std::string_view bytes) {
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

void CommunityGameService::load() {
  std::vector<base::Error> errs;
  if (auto bytes = readCommunityFile(dir_ / "subscriptions.json", kCommunityStateLimit)) {
    json j = base::ParseJson(*bytes);
    if (j.is_discarded() || !j.is_object()) {
      errs.push_back(base::Error::New("invalid community subscriptions"));
    } else if (auto it = j.find("installations"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) errs.push_back(base::Error::New("invalid community subscriptions"));
      for (auto e = it->begin(); it->is_object() && e != it->end(); ++e) {
        CommunityInstallation r;
        if (base::Error err = readCommunityInstallation(e.value(), r)) {
          errs.push_back(base::Wrap(err, "invalid community subscriptions"));
          continue;
        }
        installations_[e.key()] = std::move(r);
      }
    }
  } else if (!base::IsFileMissing(bytes.error())) {
    errs.push_back(bytes.error());
  }
  if (auto bytes = readCommunityFile(dir_ / "revocations.json", kCommunityStateLimit)) {
    json j = base::ParseJson(*bytes);
    if (j.is_discarded() || !(j.is_object() || j.is_null())) {
      errs.push_back(base::Error::New("invalid community revocations"));
    } else if (j.is_object()) {
      for (auto e = j.begin(); e != j.end(); ++e) {
        if (!e.value().is_boolean()) {
          errs.push_back(base::Error::New("invalid community revocations"));
          break;
        }
        if (e.value().get<bool>()) revoked_.insert(e.key());
      }
    }
  } else if (!base::IsFileMissing(bytes.error())) {
    errs.push_back(bytes.error());
  }
  for (const auto& [key, r] : installations_) {
    if (!validCommunityID(key) || r.PackageID != key || r.Release.PackageID != key ||
        r.GameID != communityGameID(key) || r.RegistryOrigin != baseURL_ || !validCommunityID(r.Release.ID) ||
        !communityDigestText(r.Release.Digest))
      errs.push_back(base::Error::New("invalid persisted community identity"));
  }
  loadError_ = base::Join(std::move(errs));
  loadDownloadOutbox();
}

base::Error CommunityGameService::persistState() {
  base::JsonWriter w;
  w.BeginObject().MapField("installations", installations_, [](base::JsonWriter& w, const CommunityInstallation& r) {
    WriteJson(w, r);
  });
  return writeCommunityFile(dir_ / "subscriptions.json", TRY(w.EndObject().Finish()));
}

base::Error CommunityGameService::persistRevocations() {
  base::JsonWriter w;
  w.BeginObject();
  for (const std::string& key : revoked_) w.BoolField(key, true);
  TRY(writeCommunityFile(dir_ / "revocations.json", TRY(w.EndObject().Finish())));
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
