// Suggesting the binding file of an installed game: the catalogue names relative paths
// ("hints") where a game keeps its bindings, discovery knows where the game is installed, and
// the first hint that names a regular file below an install folder, reached without following
// a link, is the suggestion.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/gamediscovery/binding_file_hints.h"
#include "base/errors/error.h"

namespace ombrel::app {

struct GameInstallation {
  std::string GameID{};
  std::string InstallPath{};
};

// What the suggestion needs of the game catalogue and of game discovery.
class BindingGameCatalogue {
 public:
  virtual ~BindingGameCatalogue() = default;
  // The first-party catalogue entry's binding file hints; none without an entry.
  virtual std::optional<std::vector<std::string>> BindingFileHints(const std::string& game_id) = 0;
  // Whether the game ID names a first-party game offered for profiles (the completion
  // milestone then carries it).
  virtual bool IsActivationGameControlled(const std::string& game_id) = 0;
};

class BindingGameDiscovery {
 public:
  virtual ~BindingGameDiscovery() = default;
  // The installations of the last discovery snapshot, in order.
  virtual std::vector<GameInstallation> Installations() = 0;
};

// The hint rule, the folder test and the search: app/gamediscovery/binding_file_hints.h.

// The whole suggestion for a game: empty for a blank ID, "custom", no discovery, no catalogue
// entry or hints, or hints that fail validation; at most 32 installations of the game looked at.
base::Result<std::string> suggestBindingFile(const std::string& game_id, BindingGameCatalogue* catalogue,
                                             BindingGameDiscovery* discovery);

}  // namespace ombrel::app
