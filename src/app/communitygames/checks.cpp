// The update check: one request about every subscription, safety withdrawals acted on first
// and saved before anything else, then updates, delistings and held states.
#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

using base::Error;
using nlohmann::json;

const char* const kWithdrawn = "This release was withdrawn for safety";
const char* const kHeld = "Update held; last safe release retained";

struct CheckAnswer {
  std::string packageID;
  std::string status;
  std::optional<CommunityRelease> release;
};

base::Result<std::vector<CheckAnswer>> readCheckReply(const std::string& body) {
  const json j = base::ParseJson(body);
  if (j.is_discarded() || !j.is_object()) return base::Failf("invalid community registry response");
  std::vector<CheckAnswer> out;
  auto updates = j.find("updates");
  if (updates == j.end() || updates->is_null()) return out;
  if (!updates->is_array()) return base::Failf("invalid community registry response");
  for (const json& e : *updates) {
    if (!e.is_object()) return base::Failf("invalid community registry response");
    CheckAnswer a;
    auto text = [&](const char* key, std::string& v) {
      auto it = e.find(key);
      if (it != e.end() && it->is_string()) v = it->get<std::string>();
    };
    text("packageId", a.packageID);
    text("status", a.status);
    if (auto r = e.find("release"); r != e.end() && r->is_object()) {
      CommunityRelease release;
      if (readCommunityRelease(*r, release)) return base::Failf("invalid community registry response");
      a.release = std::move(release);
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

base::Result<bool> CommunityGameService::persistInstallationStatusLocked(const CommunityInstallation& record) {
  auto it = installations_.find(record.PackageID);
  if (it == installations_.end()) return base::Failf("community installation no longer exists");
  if (it->second == record) return false;
  const CommunityInstallation previous = it->second;
  it->second = record;
  if (Error err = persistState(&previous)) {
    installations_[record.PackageID] = previous;
    return base::Fail(base::Wrap(err, "persist community installation status"));
  }
  return true;
}

void CommunityGameService::emitInstallationStatusChanges(const std::set<std::string>& game_ids) {
  for (const std::string& id : game_ids) definitions_->emitLibraryChanged(id);
}

std::pair<std::vector<CommunityInstallation>, Error> CommunityGameService::CheckUpdates() {
  std::lock_guard checking(checkMu);
  std::unique_lock lock(mu);
  if (loadError_) return {{}, Error::New("community subscriptions could not be loaded safely")};
  flushDownloadCompletionsLocked();
  if (installations_.size() > kCommunitySubscriptionLimit) return {{}, Error::New("community subscription limit exceeded")};
  if (installations_.empty()) return {{}, {}};
  const std::map<std::string, CommunityInstallation> snapshot = installations_;
  base::JsonWriter w;
  w.BeginObject().Key("installations").BeginArray();
  for (const auto& [id, r] : snapshot)
    w.BeginObject()
        .StringField("packageId", id)
        .StringField("releaseId", r.Release.ID)
        .StringField("digest", r.Release.Digest)
        .EndObject();
  w.EndArray().EndObject();
  const std::string body = gamepack::canonicalFromEncoded(w.Finish().value_or("{}"));
  lock.unlock();

  auto reply = request("POST", "/v1/community/game-packs/check", body, false);
  if (!reply) return {GetInstallations(), reply.error()};
  auto answers = readCheckReply(*reply);
  if (!answers) return {GetInstallations(), answers.error()};

  lock.lock();
  // Subscribed now: in this process's memory and in the stored file, which another program on
  // this folder may have changed (an uninstall, a rollback) while the request ran. An answer
  // about anything else would write a removed subscription back or install its pack again.
  auto stored = storedSubscriptions();
  if (!stored) return {installationsLocked(), stored.error()};
  std::vector<CheckAnswer> kept;
  for (CheckAnswer& a : *answers) {
    auto now = installations_.find(a.packageID);
    auto then = snapshot.find(a.packageID);
    auto held = stored->find(a.packageID);
    if (now == installations_.end() || then == snapshot.end() || held == stored->end()) continue;
    if (!SameSubscription(now->second, then->second) || !SameSubscription(held->second, then->second)) continue;
    kept.push_back(std::move(a));
  }

  // Withdrawals: recorded, the games switched off at once, then saved.
  std::vector<std::string> withdrawn;
  for (const CheckAnswer& a : kept) {
    if (a.status != "revoked") continue;
    CommunityInstallation& r = installations_[a.packageID];
    if (revoked_.insert(a.packageID + "/" + r.Release.ID).second) pendingRevocations_.insert(a.packageID);
    r.Status = "revoked";
    r.Error = kWithdrawn;
    withdrawn.push_back(r.GameID);
  }
  if (!withdrawn.empty()) {
    for (const std::string& game : withdrawn) (void)definitions_->quarantineCommunityWithStatus(game, "revoked");
    Error saved = persistRevocations();
    if (!saved) saved = persistState();
    if (saved) {
      std::vector<Error> errs{saved};
      for (const std::string& game : withdrawn) errs.push_back(definitions_->quarantineCommunityWithStatus(game, "revoked"));
      return {{}, base::Wrap(base::Join(std::move(errs)), "revocation persistence failed; affected games quarantined for this session")};
    }
  }
  const auto deadline = clock_->Now() + adoptionWindow_;
  auto inTime = [&] { return clock_->Now() < deadline; };

  std::set<std::string> changed;
  std::vector<Error> errs;
  auto store = [&](const CommunityInstallation& r) {
    auto stored = persistInstallationStatusLocked(r);
    if (!stored) {
      errs.push_back(stored.error());
    } else if (*stored) {
      changed.insert(r.GameID);
    }
  };
  auto nothing = [] { return Error{}; };
  for (const CheckAnswer& a : kept) {
    auto it = installations_.find(a.packageID);
    if (it == installations_.end()) continue;
    CommunityInstallation r = it->second;
    if (a.status == "current") {
      if (revoked_.contains(a.packageID + "/" + r.Release.ID)) continue;
      r.Status = "installed";
      r.Error.clear();
      store(r);
    } else if (a.status == "revoked") {
      if (definitions_->replaceCommunity(std::nullopt, nothing, nothing, r)) {
        (void)definitions_->quarantineCommunityWithStatus(r.GameID, "revoked");
        r.Error = "Revoked release quarantined; runtime refresh failed";
        store(r);
        continue;
      }
      if (inTime() && a.release && a.release->PackageID == r.PackageID && a.release->ID != r.Release.ID) {
        if (!adoptDownloadLocked("", *a.release, &it->second)) {
          (void)definitions_->quarantineCommunityWithStatus(r.GameID, "revoked");
          r.Status = "revoked";
          r.Error = "Revoked release remains disabled; replacement could not be applied";
          store(r);
        }
      }
    } else if (a.status == "delisted") {
      r.Status = "delisted";
      r.Error.clear();
      store(r);
    } else if (a.status == "unavailable") {
      r.Error = "Registry metadata unavailable; last safe release retained";
      store(r);
    } else if (a.status == "update_available") {
      if (!inTime() || !a.release || a.release->PackageID != a.packageID) continue;
      // The download is verified against the digest and size of this same answer, and the
      // release's minimum client version is checked before anything is fetched.
      if (!adoptDownloadLocked("", *a.release, &it->second)) {
        r.Status = communityCompatibleWith(a.release->MinClientVersion, clientVersion_) ? "update_held" : "incompatible";
        r.Error = kHeld;
        store(r);
      }
    }
  }
  auto list = installationsLocked();
  lock.unlock();
  emitInstallationStatusChanges(changed);
  return {std::move(list), base::Join(std::move(errs))};
}

}  // namespace ombrel::app
