// The stricter rules for definitions from outside the first-party catalogue and for every
// effective definition: clean plain text within fixed sizes, child references that resolve,
// default keys in exact forms from closed lists. The validators never change their input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

// At most 1000 actions.
base::Error ValidatePublicDefinition(const ActionDefaultMap& doc);
// At most 3000 actions.
base::Error ValidateRuntimeDefinition(const ActionDefaultMap& doc);
base::Error validateSafeDefinition(const ActionDefaultMap& doc, int64_t action_limit);

// Valid UTF-8 of at most byte_limit bytes without Cc or Cf characters; with must_trim also not
// blank and equal to its trimmed form.
bool publicText(std::string_view text, size_t byte_limit, bool must_trim);

// The first public default-key violation; an absent default key passes.
base::Error validatePublicDefault(const std::optional<DefaultKeyBinding>& key);

// The normalised actions of an effective definition text (3000 actions, runtime rules).
base::Result<std::vector<DefaultActionDef>> parseEffectiveDefinitionContent(
    std::string_view game_id, std::string_view content);

}  // namespace ombrel::bindings
