// What one discovery scan gathers: the places looked at and the installations found, merged by
// game and executable (by path, or by file identity for one game), with the evidence that led
// to each; and the two sorted lists of the snapshot.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/gameassociations/discovery_candidate.h"
#include "app/gamediscovery/service/discovery_fs.h"

namespace ombrel::app {

inline constexpr size_t kMaxDiscoveryAlternatives = 255;

// Takes the other's origins into c; false when they do not all fit (or either overflowed).
bool mergeOrigins(gameDiscoveryCandidate& c, const gameDiscoveryCandidate& other);
// The union by ID of the two lists, ordered by ID; the second list's entries come first.
std::vector<GameDiscoverySourceReference> mergeGameDiscoverySourceReferences(
    const std::vector<GameDiscoverySourceReference>& first, const std::vector<GameDiscoverySourceReference>& second);
GameDiscoverySourceReference referenceOf(const GameDiscoverySource& s);
GameDiscoverySource sourceWithStatus(GameDiscoverySource s, std::string status, std::string detail);
std::string gameDiscoveryInstallationKey(const GameDiscoveryInstallation& i);

struct gameDiscoveryCollector {
  std::map<std::string, GameDiscoverySource> sources;
  std::map<std::string, gameDiscoveryCandidate> installations;
  std::map<std::string, GameDiscoveryFileInfo> fileInfos;
  std::vector<std::string> order;
  std::map<std::string, std::vector<gameDiscoveryCandidate>> communityCandidates;
  bool incomplete = false;
  std::function<void(const GameDiscoveryInstallation&)> publish;

  void addSource(const GameDiscoverySource& s);
  // The place as one that could not be read completely ("unavailable"), whatever was stored
  // for it: what it gave is kept, what it held beyond is unseen.
  void addIncompleteSource(const GameDiscoverySource& s);
  void addInstallation(const std::optional<GameDiscoveryFileInfo>& info, gameDiscoveryCandidate c);
  std::vector<GameDiscoverySource> sourceList() const;
  std::vector<GameDiscoveryInstallation> installationList() const;
};

}  // namespace ombrel::app
