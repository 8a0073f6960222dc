// The change protocol (record, finish, compensate), the executables game discovery found, and
// the admission of discovery results.
#include <set>

#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/formats/json_encoder.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/winpath.h"

namespace ombrel::app {

void GameAssociationService::bumpVersionLocked(const std::string& state_key) {
  stateVersions_[state_key] = ++nextStateVersion_;
}

GameAssociationService::Change GameAssociationService::recordChangeLocked(
    const StateMap& rollback, const std::map<std::string, std::string>& changed) {
  Change change;
  for (const auto& [key, game] : changed) {
    ChangeEntry e{.gameKey = game};
    if (auto it = rollback.find(key); it != rollback.end()) {
      e.previous = it->second;
      e.previousExists = true;
    }
    if (auto it = states_.find(key); it != states_.end()) {
      e.candidate = it->second;
      e.candidateExists = true;
    }
    bumpVersionLocked(key);
    e.committedVersion = stateVersions_[key];
    change.emplace(key, std::move(e));
  }
  return change;
}

void GameAssociationService::emitChanged(const std::vector<std::string>& game_keys) {
  std::shared_ptr<EventEmitter> events;
  {
    std::lock_guard lk(mu_);
    events = events_;
  }
  if (!events) return;
  for (const std::string& key : game_keys) {
    base::JsonWriter w;
    w.String(key);
    events->Emit("ombrel:game-associations-changed", w.Finish().value_or("null"));
  }
}

base::Error GameAssociationService::finishChange(const Change& change, const std::vector<std::string>& game_keys,
                                                 const GameAssociationChangeHandler& handler) {
  if (handler) {
    for (const std::string& key : game_keys) {
      base::Error failed = handler(key);
      if (!failed) continue;
      std::vector<base::Error> errors{failed};
      auto rolledBack = compensateChange(change, game_keys);
      if (!rolledBack) {
        errors.push_back(rolledBack.error());
      } else {
        for (const std::string& again : *rolledBack) errors.push_back(handler(again));
      }
      return base::Join(std::move(errors));
    }
  }
  emitChanged(game_keys);
  return {};
}

base::Result<std::vector<std::string>> GameAssociationService::compensateChange(
    const Change& change, const std::vector<std::string>& game_keys) {
  std::lock_guard lk(mu_);
  std::set<std::string> marked(game_keys.begin(), game_keys.end());
  for (const auto& [key, e] : change) {
    auto version = stateVersions_.find(key);
    auto now = states_.find(key);
    const bool same = version != stateVersions_.end() && version->second == e.committedVersion &&
                      (now != states_.end()) == e.candidateExists &&
                      (now == states_.end() || now->second == e.candidate);
    if (!same) marked.erase(e.gameKey);
  }
  std::vector<std::string> touched;
  for (const auto& [key, e] : change) {
    if (!marked.contains(e.gameKey)) continue;
    if (e.previousExists) states_[key] = e.previous;
    else states_.erase(key);
    touched.push_back(key);
  }
  if (touched.empty()) return std::vector<std::string>{};
  if (base::Error err = persistLocked()) {
    for (const std::string& key : touched) {
      const ChangeEntry& e = change.at(key);
      if (e.candidateExists) states_[key] = e.candidate;
      else states_.erase(key);
    }
    return base::Fail(std::move(err));
  }
  for (const std::string& key : touched) bumpVersionLocked(key);
  std::vector<std::string> out;
  for (const std::string& key : game_keys) {
    if (marked.contains(key)) out.push_back(key);
  }
  return out;
}

bool GameAssociationService::discoveryAssociationCurrentLocked(const std::string& game_key,
                                                               const gameAssociationAuthority& a,
                                                               const GameExecutableAssociation& entry) const {
  for (const std::string& owner : candidateOwnerIDs(a)) {
    auto it = states_.find(gameAssociationMapKey(owner, game_key));
    if (it == states_.end()) continue;
    for (const auto& e : it->second.Executables) {
      if (e.Enabled && e == entry) return true;
    }
    return false;
  }
  return false;
}

bool GameAssociationService::discoveryOriginCountsLocked(
    const gameDiscoveryOrigin& o, const gameAssociationAuthority& a,
    const std::function<bool(const std::string&)>& admitted) const {
  if (!admitted(o.gameID)) return false;
  if (base::TrimUnicodeSpace(o.association.ID).empty()) return true;
  return discoveryAssociationCurrentLocked(o.gameID, a, o.association);
}

base::Error GameAssociationService::applyDiscoveries(const std::map<std::string, gameDiscoveryCandidate>& candidates,
                                                     const gameAssociationAuthority& a) {
  TRY(ensureLoaded());
  DiscoveryGroups groups;
  for (const auto& [k, c] : candidates) {
    const std::string game(base::TrimUnicodeSpace(c.installation.GameID));
    if (game.empty() || base::TrimUnicodeSpace(c.installation.ExecutablePath).empty()) continue;
    groups[game].push_back(&c);
  }
  if (groups.empty()) return {};
  Change change;
  std::vector<std::string> changedGames;
  GameAssociationChangeHandler handler;
  return withAuthorityHeld(a, [&]() -> base::Error {
    TRY(applyDiscoveriesHeld(groups, a, change, changedGames, handler));
    if (changedGames.empty()) return {};
    // The hold is still kept: the handler runs for the owner the scan found the files for.
    return finishChange(change, changedGames, handler);
  });
}

base::Error GameAssociationService::applyDiscoveriesHeld(DiscoveryGroups& groups, const gameAssociationAuthority& a,
                                                         Change& change, std::vector<std::string>& changedGames,
                                                         GameAssociationChangeHandler& handler) {
  {
    std::function<void()> release = [] {};
    std::function<bool(const std::string&)> admitted = [](const std::string&) { return true; };
    if (deps_.admission) {
      release = deps_.admission->lock();
      admitted = [gate = deps_.admission.get()](const std::string& id) { return gate->admittedLocked(id); };
      std::erase_if(groups, [&](const auto& g) { return !admitted(g.first); });
    }
    struct Released {
      std::function<void()>& f;
      ~Released() { f(); }
    } releaseAdmission{release};

    std::lock_guard lk(mu_);
    const StateMap rollback = states_;
    std::vector<storedGameAssociationState> updated;
    auto current = [&](const gameDiscoveryCandidate& c) {
      if (c.evidenceOverflow) return false;
      if (base::TrimUnicodeSpace(c.origin.gameID).empty()) return true;
      if (discoveryOriginCountsLocked(c.origin, a, admitted)) return true;
      for (const auto& alt : c.alternatives) {
        if (discoveryOriginCountsLocked(alt, a, admitted)) return true;
      }
      return false;
    };
    for (const auto& [game, list] : groups) {
      storedGameAssociationState s = visibleStateForAuthorityLocked(game, a);
      s.AccountID = a.accountID;
      s.GameKey = game;
      std::set<std::string> ids;
      for (const auto& e : s.Executables) ids.insert(e.ID);
      bool appended = false, full = false;
      for (const gameDiscoveryCandidate* c : list) {
        GameExecutableAssociation found = detectedAssociation(c->installation.ExecutablePath);
        if (ids.contains(found.ID) || !current(*c)) continue;
        // Detected entries cannot be removed, so a game at its limit could never take a new
        // find again: skip this game's new finds and let the other games take theirs.
        if (s.Executables.size() >= kMaxGameAssociations) {
          full = true;
          continue;
        }
        ids.insert(found.ID);
        s.Executables.push_back(std::move(found));
        appended = true;
      }
      if (full) {
        base::Logf("[GameAssociations] discovered executables skipped game={} reason={}", base::Quote(game),
                   base::Quote(fmt::format("game associations exceed {} entries", kMaxGameAssociations)));
      }
      if (!appended) continue;
      if (base::Error err = validateStoredGameAssociation(s)) {
        return base::Wrapf(err, "reject discovered game associations for {}", base::Quote(game));
      }
      updated.push_back(std::move(s));
      changedGames.push_back(game);
    }
    if (updated.empty()) return {};
    for (auto& s : updated) replaceAuthorityStateLocked(a, std::move(s));
    if (base::Error err = persistLocked()) {
      states_ = rollback;
      changedGames.clear();
      return base::Wrap(err, "save discovered game associations");
    }
    std::map<std::string, std::string> keys;
    for (const std::string& game : changedGames) addAuthorityGameAssociationKeys(keys, game, a);
    change = recordChangeLocked(rollback, keys);
    handler = onChange_;
    return {};
  }
}

std::vector<gameDiscoveryCandidate> GameAssociationService::discoveryInstallations(
    const std::vector<GameConfig>& games, const gameAssociationAuthority& a) {
  std::vector<gameDiscoveryCandidate> out;
  if (ensureLoaded()) return out;
  (void)withAuthorityHeld(a, [&] {
    std::lock_guard lk(mu_);
    for (const GameConfig& g : games) {
      if (!gameConfigAvailableForProfiles(g)) continue;
      for (const auto& e : visibleStateForAuthorityLocked(g.ID, a).Executables) {
        if (!e.Enabled || e.MatchType != "file_path" || !concreteExecutablePath(e.Path)) continue;
        const GameDiscoverySource src = newGameDiscoverySource("local_association", "Linked executable", e.Path,
                                                               false, false);
        gameDiscoveryCandidate c;
        c.installation = {.GameID = g.ID,
                          .InstallPath = base::winpath::Dir(e.Path),
                          .ExecutablePath = e.Path,
                          .SourceKind = "local_association",
                          .Sources = {{.ID = src.ID, .Kind = src.Kind, .Label = src.Label}}};
        c.origin = {.gameID = g.ID, .association = e};
        out.push_back(std::move(c));
      }
    }
    return base::Error();
  });
  return out;
}

}  // namespace ombrel::app
