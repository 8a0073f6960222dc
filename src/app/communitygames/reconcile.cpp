// Start-up reconciliation: every community game is brought back to what its local files
// justify, without asking the registry, before any profile of it can run.
#include <map>

#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "base/crypto/sha256.h"

namespace ombrel::app {
using base::Error;

bool CommunityGameService::validWithdrawalIdentity(const std::string& game_id, const CommunityInstallation& r) const {
  return r.RegistryOrigin == baseURL_ && r.GameID == game_id && communityGameID(r.PackageID) == game_id &&
         validCommunityID(r.PackageID) && r.Release.PackageID == r.PackageID && validCommunityID(r.Release.ID) &&
         communityLowerDigestText(r.Release.Digest);
}

base::Result<gamepack::Pack> CommunityGameService::cachedReleasePack(const CommunityRelease& release) {
  const std::string bytes =
      TRY(readCommunityFile(dir_ / "content" / (release.Digest + ".json"), gamepack::kMaxPackBytes));
  if (base::Sha256Hex(bytes) != release.Digest || static_cast<int64_t>(bytes.size()) != release.Size)
    return base::Failf("cached community release integrity mismatch");
  return gamepack::Decode(bytes);
}

Error CommunityGameService::quarantinePreservingWithdrawalLocked(const std::string& game_id) {
  std::string status = "unavailable";
  for (const auto& s : definitions_->communityStacks())
    if (s.gameID == game_id && s.record && s.record->Status == "revoked") status = "revoked";
  return definitions_->quarantineCommunityWithStatus(game_id, status);
}

base::Result<std::set<std::string>> CommunityGameService::reconcilePersistedWithdrawalsLocked(Error* err) {
  std::set<std::string> bad;
  std::map<std::string, std::string> rebuilt;  // game ID to package ID
  std::vector<Error> errs;
  auto recover = [&](const std::string& game_id, const CommunityInstallation& r) {
    if (!validWithdrawalIdentity(game_id, r)) {
      bad.insert(game_id);
      errs.push_back(Error::New("persisted community withdrawal identity is inconsistent"));
      return;
    }
    if (revoked_.insert(r.PackageID + "/" + r.Release.ID).second) pendingRevocations_.insert(r.PackageID);
    rebuilt[game_id] = r.PackageID;
  };
  for (const auto& [id, r] : installations_)
    if (r.Status == "revoked") recover(r.GameID, r);
  for (const auto& s : definitions_->communityStacks())
    if (s.record && s.record->Status == "revoked") recover(s.gameID, *s.record);
  if (!pendingRevocations_.empty()) {
    if (Error saved = persistRevocations()) {
      for (const auto& [game, pkg] : rebuilt)
        if (pendingRevocations_.contains(pkg)) bad.insert(game);
      errs.push_back(base::Wrap(saved, "persist recovered community withdrawals"));
    }
  }
  *err = base::Join(std::move(errs));
  return bad;
}

Error CommunityGameService::startup(base::Context ctx) {
  setContext(std::move(ctx));
  std::unique_lock lock(mu);
  if (loadError_) {
    lock.unlock();
    for (const auto& s : definitions_->communityStacks()) {
      std::string status = "unavailable";
      if (s.record && s.record->Status == "revoked") status = "revoked";
      if (s.record && s.record->Status == "uninstalled" && validWithdrawalIdentity(s.gameID, *s.record))
        status = "uninstalled";
      (void)definitions_->quarantineCommunityWithStatus(s.gameID, status);
    }
    return loadError_;
  }
  std::vector<Error> errs;
  Error recovery;
  const std::set<std::string> bad = reconcilePersistedWithdrawalsLocked(&recovery).value_or(std::set<std::string>{});
  errs.push_back(recovery);

  for (const auto& s : definitions_->communityStacks()) {
    if (!s.record) continue;
    auto sub = installations_.find(s.record->PackageID);
    if (sub != installations_.end() && sub->second.RegistryOrigin == baseURL_ && s.record->RegistryOrigin == baseURL_)
      continue;
    std::string status = "unavailable";
    if (s.record->Status == "revoked") status = "revoked";
    if (sub == installations_.end() && s.record->Status == "uninstalled" && validWithdrawalIdentity(s.gameID, *s.record))
      status = "uninstalled";
    (void)definitions_->quarantineCommunityWithStatus(s.gameID, status);
  }

  auto save = [this] { return persistState(); };
  auto nothing = [] { return Error{}; };
  std::vector<std::string> ids;
  for (const auto& [id, r] : installations_) ids.push_back(id);
  for (const std::string& id : ids) {
    CommunityInstallation& r = installations_[id];
    auto cached = cachedReleasePack(r.Release);
    if (r.Name.empty() || !r.TargetGame) {
      std::optional<gamepack::Pack> from;
      if (cached) from = *cached;
      for (const auto& s : definitions_->communityStacks()) {
        if (from || s.gameID != r.GameID || !s.record || s.pack.empty()) continue;
        if (s.record->PackageID != r.PackageID || s.record->Release.ID != r.Release.ID ||
            s.record->Release.Digest != r.Release.Digest || s.record->RegistryOrigin != baseURL_)
          continue;
        if (auto p = gamepack::Decode(s.pack)) from = *p;
      }
      if (from) {
        r.Name = from->Name;
        r.TargetGame = from->TargetGame;
        r.GameVersion = from->GameVersion;
        errs.push_back(persistState());
      }
    }
    if (revoked_.contains(id + "/" + r.Release.ID)) {
      r.Status = "revoked";
      CommunityInstallation withdrawn = r;
      if (Error err = definitions_->replaceCommunity(std::nullopt, save, nothing, withdrawn, false)) {
        errs.push_back(err);
        errs.push_back(quarantinePreservingWithdrawalLocked(r.GameID));
      }
    } else if (bad.contains(r.GameID)) {
      r.Status = "unavailable";
      r.Error = "Safety withdrawal evidence could not be saved or validated; source remains disabled";
      errs.push_back(persistState());
      errs.push_back(quarantinePreservingWithdrawalLocked(r.GameID));
    } else if (communityCompatibleWith(r.Release.MinClientVersion, clientVersion_)) {
      Error failed = cached ? Error{} : cached.error();
      if (cached) {
        if (r.Status == "unavailable" || r.Status == "incompatible") {
          r.Status = "installed";
          r.Error.clear();
        }
        failed = definitions_->replaceCommunity(*cached, save, nothing, r, false);
      }
      if (failed) {
        // Kept in memory only: it reaches the file with the next save of the subscriptions.
        installations_[id].Status = "unavailable";
        installations_[id].Error = "Verified cached release is unavailable; restore a safe release before use";
        errs.push_back(failed);
        errs.push_back(definitions_->quarantineCommunityWithStatus(r.GameID, "unavailable"));
      }
    } else {
      r.Status = "incompatible";
      r.Error = "Installed release requires a compatible client version";
      CommunityInstallation held = r;
      if (Error err = definitions_->replaceCommunity(std::nullopt, save, nothing, held, false)) {
        errs.push_back(err);
        errs.push_back(definitions_->quarantineCommunityWithStatus(r.GameID, "incompatible"));
      }
    }
  }
  return base::Join(std::move(errs));
}

}  // namespace ombrel::app
