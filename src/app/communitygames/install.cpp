// Installs, uninstalls and rollbacks: a verified download becomes the game's community layer
// through the definition service's replacement, with the subscription saved in the same step.
#include <algorithm>

#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "base/crypto/sha256.h"
#include "base/http/url.h"
#include "base/crypto/uuid.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

using base::Error;

std::string releaseKey(const std::string& package_id, const std::string& release_id) {
  return package_id + "/" + release_id;
}

}  // namespace

base::Result<gamepack::Pack> CommunityGameService::downloadWithReceipt(const std::string& attempt, std::string* receipt,
                                                                       const CommunityRelease& release) {
  if (!validCommunityID(release.PackageID) || !validCommunityID(release.ID) || release.Status != "published" ||
      release.Size < 1 || release.Size > gamepack::kMaxPackBytes)
    return base::Failf("invalid published community release");
  if (!communityCompatibleWith(release.MinClientVersion, clientVersion_))
    return base::Failf("community release requires a newer compatible client");
  base::HttpRequest req;
  req.url = baseURL_ + "/v1/community/game-packs/" + base::PathEscape(release.PackageID) + "/releases/" +
            base::PathEscape(release.ID) + "/content";
  req.timeout = std::chrono::seconds(12);
  req.max_body_bytes = gamepack::kMaxPackBytes;
  req.AddHeader(std::string(base::kAppVersionHeader), std::string(base::VersionForWire(clientVersion_)));
  if (!attempt.empty()) req.AddHeader("X-Community-Download-Attempt", attempt);
  auto scoped = base::WithTimeout(context(), *req.timeout);
  auto reply = client_->Do(scoped.ctx, req);
  scoped.cancel();
  if (!reply) {
    if (base::Is(reply.error(), base::BodyTooLarge())) return base::Failf("community download size mismatch");
    return base::Failf("community download unavailable");
  }
  if (reply->status != 200) return base::Failf("community download refused ({})", reply->status);
  const std::string& bytes = reply->body;
  if (static_cast<int64_t>(bytes.size()) != release.Size) return base::Failf("community download size mismatch");
  if (base::Sha256Hex(bytes) != release.Digest) return base::Failf("community download integrity mismatch");
  gamepack::Pack pack = TRY(gamepack::Decode(bytes));
  TRY(writeCommunityFile(dir_ / "content" / (release.Digest + ".json"), bytes, gamepack::kMaxPackBytes));
  if (!attempt.empty() && receipt) {
    const std::string header = reply->Header("X-Community-Download-Receipt");
    if (base::IsValidUUID(header)) *receipt = header;
  }
  return pack;
}

base::Result<CommunityInstallation> CommunityGameService::adoptDownloadLocked(const std::string& attempt,
                                                                              const CommunityRelease& release,
                                                                              const CommunityInstallation* checked) {
  if (revoked_.contains(releaseKey(release.PackageID, release.ID)))
    return base::Failf("community release is known revoked");
  TRY(flushPendingRevocationsLocked(release.PackageID));
  std::string receipt;
  const gamepack::Pack pack = TRY(downloadWithReceipt(attempt, &receipt, release));

  CommunityInstallation next;
  next.PackageID = release.PackageID;
  next.GameID = communityGameID(release.PackageID);
  next.Release = release;
  next.Status = "installed";
  next.RegistryOrigin = baseURL_;
  next.Name = pack.Name;
  next.TargetGame = pack.TargetGame;
  next.GameVersion = pack.GameVersion;

  const std::string id = release.PackageID;
  std::optional<CommunityInstallation> previous;
  if (auto it = installations_.find(id); it != installations_.end()) previous = it->second;
  // The download may take long: what a check saw must still be what is stored when it is done.
  const std::optional<CommunityInstallation> expected = checked ? std::optional(*checked) : std::nullopt;
  auto commit = [&]() -> Error {
    installations_[id] = next;
    return persistState(expected ? &*expected : nullptr);
  };
  auto undo = [&]() -> Error {
    if (previous) {
      installations_[id] = *previous;
    } else {
      installations_.erase(id);
    }
    return persistState();
  };
  TRY(definitions_->replaceCommunity(pack, commit, undo, next));
  if (!receipt.empty()) {
    queueDownloadCompletionLocked({receipt, release.PackageID, release.ID, release.Digest, nowSeconds()});
    flushDownloadCompletionsLocked();
  }
  return next;
}

base::Result<CommunityInstallation> CommunityGameService::Install(const std::string& package_id) {
  std::lock_guard lock(mu);
  if (loadError_) return base::Failf("community subscriptions could not be loaded safely");
  auto current = installations_.find(package_id);
  if (current == installations_.end() && installations_.size() >= kCommunitySubscriptionLimit)
    return base::Failf("community subscription limit reached");
  const CommunityPackage package = TRY(GetPackage(package_id));
  if (package.ID != package_id || !package.LatestRelease || package.LatestRelease->PackageID != package_id)
    return base::Failf("community package has no published release");
  const CommunityRelease& latest = *package.LatestRelease;
  std::string attempt = TRY(base::NewUUID());
  if (current != installations_.end()) {
    const CommunityInstallation& r = current->second;
    if (r.Release.ID == latest.ID && r.Release.Digest == latest.Digest &&
        (r.Status == "installed" || r.Status == "current") && !revoked_.contains(releaseKey(package_id, latest.ID)) &&
        communityCompatibleWith(r.Release.MinClientVersion, clientVersion_))
      attempt.clear();  // a repair of the current release is not a new download
  }
  auto adopted = adoptDownloadLocked(attempt, latest);
  if (adopted && attempt.empty()) flushDownloadCompletionsLocked();
  return adopted;
}

Error CommunityGameService::Uninstall(const std::string& package_id) {
  std::lock_guard lock(mu);
  auto it = installations_.find(package_id);
  if (it == installations_.end()) return Error::New("community installation not found");
  TRY(flushPendingRevocationsLocked(package_id));
  const CommunityInstallation previous = it->second;
  CommunityInstallation record = previous;
  record.Status = "uninstalled";
  record.Error.clear();
  auto commit = [&]() -> Error {
    installations_.erase(package_id);
    return persistState();
  };
  auto undo = [&]() -> Error {
    installations_[package_id] = previous;
    return persistState();
  };
  return definitions_->replaceCommunity(std::nullopt, commit, undo, record);
}

base::Result<CommunityInstallation> CommunityGameService::Rollback(const std::string& package_id,
                                                                   const std::string& release_id) {
  std::lock_guard lock(mu);
  if (!installations_.contains(package_id)) return base::Failf("package is not installed");
  const CommunityPackage package = TRY(GetPackage(package_id));
  auto target = std::find_if(package.Releases.begin(), package.Releases.end(), [&](const CommunityRelease& r) {
    return r.ID == release_id && r.PackageID == package_id;
  });
  if (target == package.Releases.end()) return base::Failf("published rollback release not found");
  return adoptDownloadLocked("", *target);
}

std::vector<CommunityInstallation> CommunityGameService::GetInstallations() {
  std::lock_guard lock(mu);
  return installationsLocked();
}

std::vector<CommunityInstallation> CommunityGameService::installationsLocked() {
  std::vector<CommunityInstallation> out;
  for (const auto& [id, r] : installations_) {  // the map keeps package-ID order
    out.push_back(r);
    if (loadError_) {
      out.back().Status = "unavailable";
      out.back().Error =
          "Community subscriptions could not be loaded safely. Repair the saved community state and restart Ombrel.";
    }
  }
  return out;
}

}  // namespace ombrel::app
