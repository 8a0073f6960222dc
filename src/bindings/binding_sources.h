// The inputs of a profile's merge: the game's default bindings (when the profile includes
// them) and the sources of every enabled binding file of its active binding set, in merge
// order; and the merge itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/definitions/action_definition.h"
#include "bindings/binding_model.h"
#include "bindings/definitions/game_defaults_service.h"
#include "bindings/profile_data.h"
#include "bindings/snapshots/snapshot_store.h"

namespace ombrel::bindings {

struct bindingSource {
  std::string kind{};    // "game_defaults" or "file"
  int64_t order = 0;     // merge order: higher wins
  int64_t sequence = 0;  // -1 for the game defaults, else the position among file sources
  BindingFileData file{};  // empty for the game defaults
  std::string source{};    // "game_defaults", "file" or "llm_snapshot"
  BindingMap bindings{};
  std::vector<ActionSummary> summaries{};
};

// What the sources are read with.
struct sourceReaders {
  std::string configDir;
  GameDefaultsService* defaults = nullptr;  // none: no game has defaults
  const bindingSnapshotStore* snapshots = nullptr;
};

// Enabled files of the active set (or shared by all sets), by order and then path; files
// equal in both keep the profile's order.
std::vector<BindingFileData> filesInScope(const ProfileData& profile);

// The trimmed format, or the one of the file name when it is empty or "unknown".
std::string bindingFileFormat(const BindingFileData& file);

std::vector<bindingSource> orderedSources(const sourceReaders& readers, const ProfileData& profile);

// Later sources replace earlier bindings of an action; then composites whose children are not
// bound to an input are removed.
BindingMap mergeSources(const std::vector<bindingSource>& sources);

// Whether the binding names an input (a key, a button or an axis as its type allows).
bool boundToInput(const BindingDef& def);

// Whether the profile's file is read from AI-parse snapshots.
bool isLLMFile(const BindingFileData& file);

}  // namespace ombrel::bindings
