// Definition texts that other subsystems hand over (first-party, layers, effective
// definitions), and writing a document back as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

struct DefinitionContent {
  std::vector<DefaultActionDef> written;     // identifiers trimmed, nothing else changed
  std::vector<DefaultActionDef> normalised;  // index-aligned with written
};

// One text of at most 1 MiB holding exactly one strict document of schema version 1 whose
// game, when stated, is game_id, with at most action_limit valid actions.
base::Result<DefinitionContent> parseDefinitionContentLimit(std::string_view game_id,
                                                            std::string_view content,
                                                            int64_t action_limit);

// The YAML text of a document of schema version 1 for game_id with the given actions.
base::Result<std::string> marshalDefinitionContent(std::string_view game_id,
                                                   const std::vector<DefaultActionDef>& actions);

// Normalises and validates actions on a fresh rule run whose warnings are dropped, then checks
// their default keys.
base::Error normaliseAndCheckActions(std::vector<DefaultActionDef>& actions);

}  // namespace ombrel::bindings
