// The bridges between profiles and the store (start-up migration of legacy links, conversion
// of a custom game into a game definition, the projection of a profile's linked executables),
// process matching, and the installed icon of a game.
#include <fmt/format.h>

#include <set>

#include "app/gameassociations/game_association_service.h"
#include "app/shell/gamedetection/executable_match.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/winpath.h"

namespace ombrel::app {
namespace {

constexpr size_t kMaxIconURL = 524288;
constexpr size_t kIconCacheLimit = 256;
constexpr std::string_view kPngDataURL = "data:image/png;base64,";

}  // namespace

base::Error GameAssociationService::migrateLegacyProfiles() {
  if (!deps_.profiles) return {};
  std::vector<Profile> pending = deps_.profiles->pendingAssociationMigrationProfiles();
  if (pending.empty()) return {};
  pending = assignAssociationMigrationIDs(pending);
  {
    std::lock_guard lk(mu_);
    const StateMap rollback = states_;
    bool appended = false;
    for (const Profile& p : pending) {
      const std::string key = profileAssociationGameKey(p);
      if (key.empty() || p.LinkedExecutables.empty()) continue;
      const std::string owner(base::TrimUnicodeSpace(p.AccountID));
      const std::string stateKey = gameAssociationMapKey(owner, key);
      storedGameAssociationState s;
      if (auto it = states_.find(stateKey); it != states_.end()) s = it->second;
      s.AccountID = owner;
      s.GameKey = key;
      std::set<std::string> present;
      for (const auto& e : s.Executables) present.insert(associationIdentity(e));
      for (const LinkedExecutable& link : p.LinkedExecutables) {
        std::string matchType(base::TrimUnicodeSpace(link.matchType));
        if (matchType.empty()) matchType = "process_name";
        std::string value = link.path;
        value.push_back('\0');
        value += link.name;
        GameExecutableAssociation e{.ID = stableAssociationID("configured:legacy", matchType, value),
                                    .Name = std::string(base::TrimUnicodeSpace(link.name)),
                                    .Path = std::string(base::TrimUnicodeSpace(link.path)),
                                    .MatchType = matchType,
                                    .Source = "configured",
                                    .Enabled = true};
        if (!present.insert(associationIdentity(e)).second) continue;
        s.Executables.push_back(std::move(e));
        appended = true;
      }
      if (base::Error err = validateStoredGameAssociation(s)) {
        states_ = rollback;
        return base::Wrapf(err, "migrate profile executable associations for {}", base::Quote(p.ID));
      }
      states_[stateKey] = std::move(s);
    }
    if (appended) {
      if (base::Error err = persistLocked()) {
        states_ = rollback;
        return base::Wrap(err, "migrate profile executable associations");
      }
    }
  }
  return base::Wrap(deps_.profiles->completeAssociationMigration(pending),
                    "publish migrated profile executable associations");
}

base::Result<std::string> GameAssociationService::gameDefinitionConversionTarget(const std::string& source_key,
                                                                                 const gameAssociationAuthority& a) {
  const std::string source(base::TrimUnicodeSpace(source_key));
  if (source.empty()) return base::Failf("game definition conversion source key is required");
  std::lock_guard lk(mu_);
  std::string target;
  for (const auto& [k, s] : states_) {
    if (!a.owns(s.AccountID)) continue;
    if (std::find(s.ConversionSourceKeys.begin(), s.ConversionSourceKeys.end(), source) ==
        s.ConversionSourceKeys.end()) {
      continue;
    }
    if (!target.empty() && target != s.GameKey) {
      return base::Failf("ambiguous game definition conversion target for {}", base::Quote(source));
    }
    target = s.GameKey;
  }
  return target;
}

base::Result<std::vector<std::string>> GameAssociationService::commitLegacyGameDefinitionConversion(
    const std::string& target, const gameAssociationAuthority& a, const legacyGameDefinitionConversionPlan& plan) {
  TRY(ensureLoaded());
  if (!deps_.profiles) return base::Failf("game definition conversion services not initialized");
  std::lock_guard lk(mu_);
  const std::string& source = plan.GameKey;
  storedGameAssociationState from = visibleStateForAuthorityLocked(source, a);
  if (!hasAuthorityStateLocked(source, a) && hasAuthorityStateLocked(target, a)) {
    from = visibleStateForAuthorityLocked(target, a);
  }
  storedGameAssociationState converted{.AccountID = a.accountID,
                                       .GameKey = target,
                                       .ConversionSourceKeys = mergeConversionSourceKeys(from.ConversionSourceKeys, {source}),
                                       .Executables = from.Executables};
  if (base::Error err = validateStoredGameAssociation(converted)) return base::Fail(base::Wrap(err, "convert game associations"));
  const StateMap before = states_;
  std::map<std::string, std::string> touched;
  addAuthorityGameAssociationKeys(touched, source, a);
  addAuthorityGameAssociationKeys(touched, target, a);
  for (const std::string& owner : candidateOwnerIDs(a)) states_.erase(gameAssociationMapKey(owner, source));
  replaceAuthorityStateLocked(a, std::move(converted));
  if (base::Error err = persistLocked()) {
    states_ = before;
    return base::Fail(base::Wrap(err, "save converted game associations"));
  }
  for (const auto& [key, game] : touched) bumpVersionLocked(key);
  const StateMap after = states_;
  auto ids = deps_.profiles->commitLegacyGameDefinitionConversion(target, {.Plan = plan, .Authority = a});
  if (ids) return ids;
  states_ = before;
  if (base::Error err = persistLocked()) {
    states_ = after;
    return base::Fail(base::Join(base::Wrap(ids.error(), "save converted profiles"),
                                 base::Wrap(err, "restore game associations after failed profile conversion")));
  }
  for (const auto& [key, game] : touched) bumpVersionLocked(key);
  return base::Fail(base::Wrap(ids.error(), "save converted profiles"));
}

base::Error GameAssociationService::refreshCommittedGameKey(const std::string& game_key) {
  GameAssociationChangeHandler handler;
  {
    std::lock_guard lk(mu_);
    handler = onChange_;
  }
  base::Error err = handler ? handler(game_key) : base::Error();
  emitChanged({game_key});
  return err;
}

std::vector<LinkedExecutable> GameAssociationService::projectProfile(const Profile& p) {
  std::vector<LinkedExecutable> out;
  const std::string key = profileAssociationGameKey(p);
  if (key.empty() || ensureLoaded()) return out;
  const gameAssociationAuthority a = captureAuthority();
  std::lock_guard lk(mu_);
  for (const auto& e : stateForProfileLocked(p, a, key).Executables) {
    if (e.Enabled) out.push_back({.name = e.Name, .path = e.Path, .matchType = e.MatchType});
  }
  return out;
}

std::string GameAssociationService::findEnabledGameKey(const std::string& image_name,
                                                       const std::string& executable_path) {
  // Asked for every new process on every poll: the entries only, no icon and no file access.
  auto states = listVisibleStates();
  if (!states) return "";
  for (const GameAssociationState& s : *states) {
    for (const auto& e : s.Executables) {
      if (!e.Enabled) continue;
      if (e.MatchType == "process_name") {
        if (executableNameMatches(image_name, e.Name) || executableNameMatches(image_name, e.Path)) return s.GameKey;
      } else if (e.MatchType == "file_path") {
        if (executablePathMatches(executable_path, e.Path)) return s.GameKey;
      }
    }
  }
  return "";
}

std::string GameAssociationService::installedIcon(const std::vector<GameExecutableAssociation>& entries) {
  const GameExecutableAssociation* primary = nullptr;
  for (const auto& e : entries) {
    if (e.ID == kPrimaryAssociationID) {
      primary = &e;
      break;
    }
  }
  if (primary) {
    if (std::string icon = installedIconForExecutable(*primary); !icon.empty()) return icon;
  }
  for (const auto& e : entries) {
    if (e.ID == kPrimaryAssociationID) continue;
    if (std::string icon = installedIconForExecutable(e); !icon.empty()) return icon;
  }
  return "";
}

std::string GameAssociationService::installedIconForExecutable(const GameExecutableAssociation& e) {
  if (!e.Enabled || e.MatchType != "file_path") return "";
  const std::string path = cleanExecutablePath(e.Path);
  if (path.empty()) return "";
  auto info = deps_.stat(path);
  if (!info || info->directory) return "";
  // The file's identity, size and modification time: reading the file must not change the key.
  const std::string key = fmt::format("{}|{}|{}|{}:{}", normaliseExecutablePath(path), info->size,
                                      info->modifiedNanos, info->device, info->inode);
  {
    std::lock_guard lk(iconMu_);
    if (auto it = iconCache_.find(key); it != iconCache_.end()) return it->second.err ? "" : it->second.dataURL;
  }
  IconEntry entry;
  auto url = deps_.extractIcon(path);
  if (!url) {
    entry.err = url.error();
  } else if (url->size() > kMaxIconURL || !url->starts_with(kPngDataURL)) {
    entry.err = base::Error::New("executable icon is not a bounded PNG data URL");
  } else {
    entry.dataURL = std::move(*url);
  }
  std::lock_guard lk(iconMu_);
  if (iconCache_.size() >= kIconCacheLimit) iconCache_.clear();
  iconCache_[key] = entry;
  return entry.err ? "" : entry.dataURL;
}

}  // namespace ombrel::app
