// Identities of games made on this machine: the slug of a name, the "custom-" ID of a game
// converted from a legacy custom profile, the "legacy-" layer that marks such a conversion, and
// the random token of a new layer.
#pragma once

#include <string>
#include <string_view>

#include "app/gamelibrary/definition_model.h"
#include "base/crypto/random.h"

namespace ombrel::app {

// Lower-cased; a-z and 0-9 kept, every run of anything else one "-"; at most 64 characters,
// no "-" at either end. Possibly empty.
std::string definitionSlug(std::string_view name);
// "custom-" and 24 hex digits of SHA-256(trim+lower(owner) NUL trim(game key)).
std::string legacyGameDefinitionID(std::string_view owner_key, std::string_view game_key);
// "legacy-" and 16 hex digits of SHA-256(trim(game ID)).
std::string legacyConversionLayerID(std::string_view game_id);
bool hasLegacyConversionLayer(std::string_view game_id, const storedGameDefinitionStack& s);
// 16 hex digits from 8 secure random bytes.
base::Result<std::string> randomDefinitionToken(base::RandomSource& random);

}  // namespace ombrel::app
