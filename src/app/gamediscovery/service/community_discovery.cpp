// Games of installed community packs: found by title (launcher records, folder names, other
// games of the same title, linked executables) and admitted only when every piece of evidence
// agrees on one executable that lies verifiably inside its install folder. The checks read
// through confined roots on this machine's folders, never through links.
#include <deque>
#include <map>

#include "app/gameassociations/game_association_service.h"
#include "app/gamediscovery/binding_file_hints.h"
#include "app/gamediscovery/launcher_files.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "base/text/regex.h"
#include "base/text/unicode.h"
#include "platform/files/confined_root.h"

namespace ombrel::app {
namespace {

constexpr size_t kMaxListing = 512;
constexpr int kMaxSearchItems = 512;
constexpr int kMaxSearchDepth = 4;
constexpr size_t kMaxManifestBytes = 1024 * 1024;

std::string lowerExt(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return base::ToLowerSimple(name.substr(dot));
}

// Listings of more than 512 entries are refused whole.
std::optional<std::vector<std::string>> communityDiscoveryEntries(const platform::ConfinedRoot& root,
                                                                  std::string_view folder) {
  auto names = root.List(folder, kMaxListing + 1);
  if (!names || names->size() > kMaxListing) return std::nullopt;
  return std::move(*names);
}

bool appManifestName(std::string_view name) {
  if (!name.starts_with("appmanifest_") || !name.ends_with(".acf")) return false;
  const std::string_view digits = name.substr(12, name.size() - 12 - 4);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> communityDiscoveryRelativePath(std::string_view folder, std::string_view exe) {
  const std::string f = cleanDiscoveryPath(folder), e = cleanDiscoveryPath(exe);
  const std::string fk = gameDiscoveryPathKey(f), ek = gameDiscoveryPathKey(e);
  if (!ek.starts_with(fk + "\\") || e.size() <= f.size() + 1) return std::nullopt;
  std::string rel = e.substr(f.size() + (f.ends_with('/') || f.ends_with('\\') ? 0 : 1));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

GameDiscoveryFileInfo infoOf(const platform::EntryInfo& e) {
  return {.directory = false, .symlink = false, .device = e.device, .inode = e.inode, .size = e.size};
}

}  // namespace

static bool communityDiscoveryHelperExecutable(std::string_view path) {
  std::string name = base::ToLowerSimple(discoveryPathBase(path));
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  for (const char* h : {"setup", "uninstall", "uninstaller", "crashreporter", "crashreportclient",
                        "unitycrashhandler32", "unitycrashhandler64"}) {
    if (name == h) return true;
  }
  if (name.size() > 5 && name.starts_with("unins")) {
    return std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::optional<std::pair<std::string, GameDiscoveryFileInfo>> GameDiscoveryService::verifiedCommunityExecutable(
    const std::string& folder, const std::string& relative) {
  if (validatePortableRelativePath(relative) || lowerExt(relative) != ".exe") return std::nullopt;
  auto verified = verifiedBindingSuggestionRoot(deps_.fs->HostPath(folder));
  if (!verified) return std::nullopt;
  auto root = platform::ConfinedRoot::Open(*verified);
  if (!root) return std::nullopt;
  auto full = bindingFileHintCandidate(*root, relative);
  if (!full || full->empty()) return std::nullopt;
  auto info = root->LstatInfo(relative);
  if (!info || info->kind != platform::EntryKind::kRegular) return std::nullopt;
  return std::pair{joinDiscoveryPath(cleanDiscoveryPath(folder), {relative}), infoOf(*info)};
}

std::optional<std::pair<std::string, GameDiscoveryFileInfo>> GameDiscoveryService::communityExecutable(
    const std::string& folder, const std::string& hint) {
  if (!hint.empty()) {
    std::string rel = hint;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return verifiedCommunityExecutable(folder, rel);
  }
  auto verified = verifiedBindingSuggestionRoot(deps_.fs->HostPath(folder));
  if (!verified) return std::nullopt;
  auto root = platform::ConfinedRoot::Open(*verified);
  if (!root) return std::nullopt;
  const int limit = std::min(kMaxSearchItems, deps_.maxVisited);
  std::deque<std::pair<std::string, int>> queue{{"", 0}};
  int count = 0;
  std::string found;
  while (!queue.empty()) {
    auto [dir, depth] = queue.front();
    queue.pop_front();
    if (count + 1 > limit) return std::nullopt;
    auto entries = communityDiscoveryEntries(*root, dir);
    if (!entries) return std::nullopt;
    count += static_cast<int>(entries->size()) + 1;
    if (count > limit) return std::nullopt;
    for (const std::string& name : *entries) {
      const std::string rel = dir.empty() ? name : dir + "/" + name;
      auto info = root->LstatInfo(rel);
      if (!info || info->kind == platform::EntryKind::kSymlink) return std::nullopt;
      if (info->kind == platform::EntryKind::kDirectory) {
        if (depth >= kMaxSearchDepth || depth >= deps_.maxManualDepth) return std::nullopt;
        queue.emplace_back(rel, depth + 1);
      } else if (info->kind == platform::EntryKind::kRegular && lowerExt(name) == ".exe") {
        if (!found.empty()) return std::nullopt;  // two programs leave the choice open
        found = rel;
      }
    }
  }
  if (found.empty() || communityDiscoveryHelperExecutable(found)) return std::nullopt;
  return verifiedCommunityExecutable(folder, found);
}

bool GameDiscoveryService::scanCommunityCandidate(const std::string& folder, const std::string& hint,
                                                  gameDiscoveryCollector& col, const GameConfig& c,
                                                  const GameDiscoverySource& source) {
  if (!discoverableGameConfig(c)) return false;
  auto exe = communityExecutable(folder, hint);
  if (!exe) return false;
  gameDiscoveryCandidate cand;
  cand.installation = {.GameID = c.ID,
                       .GameName = c.Name,
                       .GameIcon = c.Icon,
                       .GameStatus = c.Status,
                       .Disabled = false,
                       .InstallPath = cleanDiscoveryPath(folder),
                       .ExecutablePath = exe->first,
                       .SourceKind = source.Kind,
                       .Sources = {referenceOf(source)}};
  cand.origin.gameID = c.ID;
  cand.inferred = hint.empty();
  col.communityCandidates[c.ID].push_back(std::move(cand));
  return true;
}

void GameDiscoveryService::scanCommunitySteamManifests(const std::string& library, gameDiscoveryCollector& col,
                                                       const GameDiscoverySource& source) {
  bool any = false;
  for (const GameConfig& c : configs_) any = any || (c.Source == "community" && discoverableGameConfig(c));
  if (!any) return;
  const std::string steamapps = joinDiscoveryPath(library, {"steamapps"});
  auto verified = verifiedBindingSuggestionRoot(deps_.fs->HostPath(steamapps));
  if (!verified) return;
  auto root = platform::ConfinedRoot::Open(*verified);
  if (!root) return;
  auto entries = communityDiscoveryEntries(*root, ".");
  if (!entries) return;
  for (const std::string& name : *entries) {
    if (!appManifestName(name)) continue;
    auto info = root->LstatInfo(name);
    if (!info || info->kind != platform::EntryKind::kRegular || info->size > static_cast<int64_t>(kMaxManifestBytes)) {
      continue;
    }
    auto content = root->ReadFile(name, kMaxManifestBytes + 1);
    if (!content || content->size() > kMaxManifestBytes) continue;
    const SteamManifestPairs pairs = steamManifestPairs(*content);
    if (pairs.names.size() != 1 || pairs.installDirs.size() != 1) continue;
    const std::string dir = parseSteamInstallDir(*content);
    if (dir.empty() || validatePortableRelativePath(dir)) continue;
    for (const GameConfig& c : configs_) {
      if (c.Source != "community" || !discoverableGameConfig(c)) continue;
      if (!sameDiscoveryTitle(discoveryGameTitle(c), pairs.names[0])) continue;
      (void)scanCommunityCandidate(joinDiscoveryPath(steamapps, {"common", dir}), "", col, c, source);
    }
  }
}

void GameDiscoveryService::finishCommunityDiscoveries(gameDiscoveryCollector& col,
                                                      GameAssociationService* associations,
                                                      const gameAssociationAuthority* authority) {
  std::vector<gameDiscoveryCandidate> evidence;
  for (const std::string& k : col.order) evidence.push_back(col.installations.at(k));
  if (associations && authority) {
    for (auto& c : associations->discoveryInstallations(configs_, *authority)) evidence.push_back(std::move(c));
  }
  std::map<std::string, const GameConfig*> byID;
  for (const GameConfig& c : configs_) byID.emplace(c.ID, &c);

  for (const GameConfig& C : configs_) {
    if (C.Source != "community" || !discoverableGameConfig(C)) continue;
    std::vector<gameDiscoveryCandidate>& L = col.communityCandidates[C.ID];
    for (const gameDiscoveryCandidate& X : evidence) {
      auto g = byID.find(X.installation.GameID);
      if (g == byID.end() || !gameConfigAvailableForProfiles(*g->second)) continue;
      const GameConfig& G = *g->second;
      if (G.ID != C.ID && !sameDiscoveryTitle(discoveryGameTitle(C), discoveryGameTitle(G))) continue;
      auto rel = communityDiscoveryRelativePath(X.installation.InstallPath, X.installation.ExecutablePath);
      if (!rel || !verifiedCommunityExecutable(X.installation.InstallPath, *rel)) continue;
      gameDiscoveryCandidate copy = X;
      copy.installation.GameID = C.ID;
      copy.installation.GameName = C.Name;
      copy.installation.GameIcon = C.Icon;
      copy.installation.GameStatus = C.Status;
      copy.installation.Disabled = false;
      if (copy.origin.gameID.empty()) copy.origin.gameID = G.ID;
      L.push_back(std::move(copy));
    }
    if (col.incomplete) std::erase_if(L, [](const gameDiscoveryCandidate& c) { return c.inferred; });
    if (L.empty()) continue;
    gameDiscoveryCandidate B = L.front();
    B.alternatives.clear();
    if (!mergeOrigins(B, L.front())) continue;
    bool agree = true;
    for (size_t i = 1; i < L.size() && agree; ++i) {
      const gameDiscoveryCandidate& Y = L[i];
      if (!sameGameDiscoveryPath(Y.installation.ExecutablePath, B.installation.ExecutablePath) || !mergeOrigins(B, Y)) {
        agree = false;
        break;
      }
      B.installation.Sources = mergeGameDiscoverySourceReferences(B.installation.Sources, Y.installation.Sources);
    }
    if (!agree) continue;
    auto rel = communityDiscoveryRelativePath(B.installation.InstallPath, B.installation.ExecutablePath);
    if (!rel) continue;
    auto verified = verifiedCommunityExecutable(B.installation.InstallPath, *rel);
    if (!verified) continue;
    col.addInstallation(verified->second, std::move(B));
  }
}

}  // namespace ombrel::app
