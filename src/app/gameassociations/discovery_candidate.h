// What game discovery hands the association store: the installations it found, with the
// evidence that led to each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/gameassociations/association_records.h"

namespace ombrel::app {

struct GameDiscoverySourceReference {
  std::string ID{};     // "id"
  std::string Kind{};   // "kind"
  std::string Label{};  // "label"
};

struct GameDiscoverySource {
  std::string ID{}, Kind{}, Label{}, Path{};
  bool Automatic = false, Removable = false;
  std::string Status{}, Detail{};
};

struct GameDiscoveryInstallation {
  std::string GameID{};          // "gameId"
  std::string GameName{};        // "gameName"
  std::string GameIcon{};        // "gameIcon"
  std::string GameStatus{};      // "gameStatus", left out when empty
  bool Disabled = false;         // "disabled", left out when false
  std::string InstallPath{};     // "installPath"
  std::string ExecutablePath{};  // "executablePath"
  std::string SourceKind{};      // "sourceKind"
  std::vector<GameDiscoverySourceReference> Sources{};  // "sources"
};


struct gameDiscoveryOrigin {
  std::string gameID{};
  GameExecutableAssociation association{};  // empty unless an entry led discovery to the file
  bool operator==(const gameDiscoveryOrigin&) const = default;
};

struct gameDiscoveryCandidate {
  GameDiscoveryInstallation installation{};
  gameDiscoveryOrigin origin{};
  std::vector<gameDiscoveryOrigin> alternatives{};
  bool inferred = false;
  bool evidenceOverflow = false;
};

// The path trimmed and cleaned; the ID is the kind, "-" and the 32-bit FNV-1a hash of the
// path's key (back slashes, no trailing one, lower case) as 8 hex digits.
GameDiscoverySource newGameDiscoverySource(std::string_view kind, std::string_view label, std::string_view path,
                                           bool automatic, bool removable);

}  // namespace ombrel::app
