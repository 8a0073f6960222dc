// Folding a game's definition layers into one document: a layer that states a field of an
// action overrides that field of the layers behind it and leaves the others alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::bindings {

// texts in precedence order (the first wins); the merged document as YAML, actions sorted by
// identifier. No texts give the game's empty definition.
base::Result<std::string> MergeDefinitionContents(std::string_view game_id,
                                                  const std::vector<std::string>& texts);

}  // namespace ombrel::bindings
