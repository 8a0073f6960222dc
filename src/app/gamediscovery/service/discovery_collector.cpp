#include "app/gamediscovery/service/discovery_collector.h"

#include <algorithm>
#include <set>

#include "app/gamediscovery/discovery_paths.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

void sortByID(std::vector<GameDiscoverySourceReference>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
}

}  // namespace

GameDiscoverySourceReference referenceOf(const GameDiscoverySource& s) {
  return {.ID = s.ID, .Kind = s.Kind, .Label = s.Label};
}

GameDiscoverySource sourceWithStatus(GameDiscoverySource s, std::string status, std::string detail) {
  s.Status = std::move(status);
  s.Detail = std::move(detail);
  return s;
}

std::string gameDiscoveryInstallationKey(const GameDiscoveryInstallation& i) {
  std::string key = i.GameID;
  key.push_back('\0');
  key += gameDiscoveryPathKey(i.ExecutablePath);
  return key;
}

bool mergeOrigins(gameDiscoveryCandidate& c, const gameDiscoveryCandidate& other) {
  if (c.evidenceOverflow || other.evidenceOverflow) return false;
  std::vector<const gameDiscoveryOrigin*> incoming{&other.origin};
  for (const auto& a : other.alternatives) incoming.push_back(&a);
  for (const gameDiscoveryOrigin* o : incoming) {
    if (o->gameID.empty() || *o == c.origin) continue;
    if (c.origin.gameID.empty()) {
      c.origin = *o;
      continue;
    }
    if (std::find(c.alternatives.begin(), c.alternatives.end(), *o) != c.alternatives.end()) continue;
    if (c.alternatives.size() >= kMaxDiscoveryAlternatives) return false;
    c.alternatives.push_back(*o);
  }
  return true;
}

std::vector<GameDiscoverySourceReference> mergeGameDiscoverySourceReferences(
    const std::vector<GameDiscoverySourceReference>& first, const std::vector<GameDiscoverySourceReference>& second) {
  std::vector<GameDiscoverySourceReference> out = second;
  std::set<std::string> ids;
  for (const auto& r : out) ids.insert(r.ID);
  for (const auto& r : first) {
    if (ids.insert(r.ID).second) out.push_back(r);
  }
  sortByID(out);
  return out;
}

void gameDiscoveryCollector::addSource(const GameDiscoverySource& s) {
  auto it = sources.find(s.ID);
  if (it == sources.end()) {
    sources.emplace(s.ID, s);
  } else if (it->second.Status != "available" && s.Status == "available") {
    it->second = s;
  }
}

void gameDiscoveryCollector::addIncompleteSource(const GameDiscoverySource& s) {
  sources[s.ID] = sourceWithStatus(s, "unavailable", "The location could not be read completely");
}

void gameDiscoveryCollector::addInstallation(const std::optional<GameDiscoveryFileInfo>& info,
                                             gameDiscoveryCandidate c) {
  // Stored and shown as JSON text, such a path would come back with replaced bytes and never
  // match the real file or process: left out, and said so.
  for (const std::string* p : {&c.installation.InstallPath, &c.installation.ExecutablePath}) {
    if (!base::IsValidUtf8(*p)) {
      base::Logf("[GameDiscovery] installation skipped game={} path={}: not valid UTF-8", c.installation.GameID,
                 base::Quote(*p));
      return;
    }
  }
  std::string key = gameDiscoveryInstallationKey(c.installation);
  if (!installations.contains(key) && info) {
    for (const std::string& k : order) {
      const auto& stored = installations.at(k);
      auto fi = fileInfos.find(k);
      if (stored.installation.GameID == c.installation.GameID && fi != fileInfos.end() && fi->second.sameFile(*info)) {
        key = k;
        break;
      }
    }
  }
  auto it = installations.find(key);
  if (it == installations.end()) {
    if (info) fileInfos[key] = *info;
    order.push_back(key);
    const GameDiscoveryInstallation record = c.installation;
    installations.emplace(key, std::move(c));
    if (publish) publish(record);
    return;
  }
  gameDiscoveryCandidate& stored = it->second;
  if (!mergeOrigins(stored, c)) stored.evidenceOverflow = true;
  std::set<std::string> ids;
  for (const auto& r : stored.installation.Sources) ids.insert(r.ID);
  bool appended = false;
  for (const auto& r : c.installation.Sources) {
    if (!ids.insert(r.ID).second) continue;
    stored.installation.Sources.push_back(r);
    appended = true;
  }
  if (!appended) return;
  sortByID(stored.installation.Sources);
  if (info && !fileInfos.contains(key)) fileInfos[key] = *info;
  if (publish) publish(stored.installation);
}

std::vector<GameDiscoverySource> gameDiscoveryCollector::sourceList() const {
  std::vector<GameDiscoverySource> out;
  for (const auto& [id, s] : sources) out.push_back(s);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.Automatic != b.Automatic) return a.Automatic;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return gameDiscoveryPathKey(a.Path) < gameDiscoveryPathKey(b.Path);
  });
  return out;
}

std::vector<GameDiscoveryInstallation> gameDiscoveryCollector::installationList() const {
  std::vector<GameDiscoveryInstallation> out;
  for (const std::string& k : order) out.push_back(installations.at(k).installation);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.GameName != b.GameName) return a.GameName < b.GameName;
    return gameDiscoveryPathKey(a.InstallPath) < gameDiscoveryPathKey(b.InstallPath);
  });
  return out;
}

}  // namespace ombrel::app
