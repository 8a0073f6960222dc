// Who owns the states an operation sees: the captured authority, its hold, the visible state
// under the authority's owner IDs, and the reconciliation that claims unowned and guest states
// and seeds each known game from its catalogue applications.
#include <algorithm>
#include <set>

#include "app/auth/tokens/token_rules.h"
#include "app/gameassociations/game_association_service.h"
#include "app/profiles/profile_owner.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/text/quote.h"
#include "base/text/trim.h"

namespace ombrel::app {
namespace {

constexpr std::string_view kLocalAccountID = "developer@ombrel.localhost";
constexpr std::string_view kLocalUserID = "local-dev";

gameAssociationAuthority localIdentity() {
  return {.accountID = std::string(kLocalAccountID),
          .userID = std::string(kLocalUserID),
          .userEmail = std::string(kLocalAccountID),
          .authenticated = true,
          .local = true};
}

}  // namespace

gameAssociationAuthority GameAssociationService::authorityFromView(const AssociationAccount::View& v) const {
  gameAssociationAuthority a;
  a.userID = std::string(base::TrimUnicodeSpace(v.state.UserID));
  if (a.userID.empty()) a.userID = std::string(base::TrimUnicodeSpace(decodeUserIDFromJWT(v.accessToken)));
  a.userEmail = normalizeProfileEmail(v.state.Email);
  a.authenticated = v.state.Status == kAuthStatusAuthenticated && (!a.userID.empty() || !a.userEmail.empty());
  a.accountID = !a.authenticated ? std::string(kGuestAccountID) : !a.userEmail.empty() ? a.userEmail : a.userID;
  a.sessionGeneration = v.sessionGeneration;
  a.authorityGeneration = v.authorityGeneration;
  return a;
}

gameAssociationAuthority GameAssociationService::captureAuthority() {
  if (!deps_.account) {
    // A missing account service is a wiring fault outside development builds: act signed out.
    if (deps_.localDevelopmentIdentity) return localIdentity();
    gameAssociationAuthority signedOut;
    signedOut.accountID = std::string(kGuestAccountID);
    return signedOut;
  }
  return authorityFromView(deps_.account->view());
}

base::Error GameAssociationService::withAuthorityHeld(const gameAssociationAuthority& a,
                                                      const std::function<base::Error()>& fn) {
  if (!deps_.account) {
    // Without an account nothing can change the owner; an authority captured with another
    // identity than the one this store gives is still refused.
    const gameAssociationAuthority now = captureAuthority();
    if (now.accountID != a.accountID || now.local != a.local) return errGameAssociationAuthorityChanged();
    return fn();
  }
  base::Error result = errGameAssociationAuthorityChanged();
  deps_.account->withTransitionsHeld([&] {
    const gameAssociationAuthority now = authorityFromView(deps_.account->view());
    if (now.accountID != a.accountID || now.authenticated != a.authenticated ||
        now.sessionGeneration != a.sessionGeneration || now.authorityGeneration != a.authorityGeneration) {
      return;
    }
    result = fn();
  });
  return result;
}

std::vector<std::string> GameAssociationService::candidateOwnerIDs(const gameAssociationAuthority& a) const {
  std::vector<std::string> ids;
  for (const std::string* id : {&a.accountID, &a.userEmail, &a.userID}) {
    if (!id->empty() && a.owns(*id) && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

storedGameAssociationState GameAssociationService::visibleStateForAuthorityLocked(
    const std::string& game_key, const gameAssociationAuthority& a) const {
  for (const std::string& owner : candidateOwnerIDs(a)) {
    if (auto it = states_.find(gameAssociationMapKey(owner, game_key)); it != states_.end()) return it->second;
  }
  return {.AccountID = a.accountID, .GameKey = game_key};
}

storedGameAssociationState GameAssociationService::stateForProfileLocked(const Profile& p,
                                                                         const gameAssociationAuthority& a,
                                                                         const std::string& game_key) const {
  const std::string_view owner = base::TrimUnicodeSpace(p.AccountID);
  if (!owner.empty() && !a.owns(owner)) return {.AccountID = a.accountID, .GameKey = game_key};
  return visibleStateForAuthorityLocked(game_key, a);
}

bool GameAssociationService::hasAuthorityStateLocked(const std::string& game_key,
                                                     const gameAssociationAuthority& a) const {
  for (const std::string& owner : candidateOwnerIDs(a)) {
    if (states_.contains(gameAssociationMapKey(owner, game_key))) return true;
  }
  return false;
}

void GameAssociationService::replaceAuthorityStateLocked(const gameAssociationAuthority& a,
                                                         storedGameAssociationState s) {
  for (const std::string& owner : candidateOwnerIDs(a)) states_.erase(gameAssociationMapKey(owner, s.GameKey));
  s.AccountID = a.accountID;
  const std::string key = gameAssociationMapKey(a.accountID, s.GameKey);
  states_[key] = std::move(s);
}

void GameAssociationService::addAuthorityGameAssociationKeys(std::map<std::string, std::string>& keys,
                                                             const std::string& game_key,
                                                             const gameAssociationAuthority& a) const {
  for (const std::string& owner : candidateOwnerIDs(a)) keys[gameAssociationMapKey(owner, game_key)] = game_key;
}

base::Error GameAssociationService::reconcileCapturedAuthority(const std::vector<GameConfig>& games,
                                                               const gameAssociationAuthority& a) {
  TRY(ensureLoaded());
  Change change;
  std::vector<std::string> changedGames;
  GameAssociationChangeHandler handler;
  TRY(withAuthorityHeld(a, [&]() -> base::Error {
    std::lock_guard lk(mu_);
    const StateMap snapshot = states_;
    std::vector<std::string> legacyOwners{""};
    if (a.authenticated && !a.local) legacyOwners.push_back(std::string(kGuestAccountID));
    std::set<std::string> changed;
    for (const std::string& legacy : legacyOwners) {
      std::vector<storedGameAssociationState> claimed;
      for (const auto& [k, s] : states_) {
        if (s.AccountID == legacy) claimed.push_back(s);
      }
      for (const storedGameAssociationState& old : claimed) {
        storedGameAssociationState merged = visibleStateForAuthorityLocked(old.GameKey, a);
        merged.AccountID = a.accountID;
        merged.GameKey = old.GameKey;
        merged.ConversionSourceKeys = mergeConversionSourceKeys(merged.ConversionSourceKeys, old.ConversionSourceKeys);
        std::set<std::string> present;
        for (const auto& e : merged.Executables) present.insert(associationIdentity(e));
        for (const auto& e : old.Executables) {
          if (present.insert(associationIdentity(e)).second) merged.Executables.push_back(e);
        }
        if (base::Error err = validateStoredGameAssociation(merged)) {
          states_ = snapshot;
          return base::Wrapf(err, "claim legacy game associations for {}", base::Quote(old.GameKey));
        }
        states_.erase(gameAssociationMapKey(legacy, old.GameKey));
        replaceAuthorityStateLocked(a, std::move(merged));
        changed.insert(old.GameKey);
      }
    }
    for (const GameConfig& g : games) {
      const std::string key(base::TrimUnicodeSpace(g.ID));
      if (key.empty() || hasAuthorityStateLocked(key, a)) continue;
      storedGameAssociationState seeded{.AccountID = a.accountID,
                                        .GameKey = key,
                                        .Executables = configuredAssociationsForApps(g.AssociatedApps, "catalogue")};
      if (base::Error err = validateStoredGameAssociation(seeded)) {
        states_ = snapshot;
        return base::Wrapf(err, "seed game associations for {}", base::Quote(key));
      }
      states_[gameAssociationMapKey(a.accountID, key)] = std::move(seeded);
      changed.insert(key);
    }
    if (changed.empty()) return {};
    if (base::Error err = persistLocked()) {
      states_ = snapshot;
      return base::Wrap(err, "reconcile game association authority");
    }
    std::map<std::string, std::string> keys;
    for (const std::string& game : changed) {
      addAuthorityGameAssociationKeys(keys, game, a);
      for (const std::string& legacy : legacyOwners) keys[gameAssociationMapKey(legacy, game)] = game;
    }
    change = recordChangeLocked(snapshot, keys);
    changedGames.assign(changed.begin(), changed.end());
    handler = onChange_;
    return {};
  }));
  if (changedGames.empty()) return {};
  return finishChange(change, changedGames, handler);
}

}  // namespace ombrel::app
