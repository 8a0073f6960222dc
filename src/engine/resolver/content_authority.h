// The game content the resolver hands to correction sync: the loaded cache's game, content and
// bindings, and only for the profile and input policy the resolver works under.
#pragma once

#include <optional>
#include <string_view>

#include "engine/resolver/cachefile/context_hash.h"
#include "engine/gateway/records/policy_records.h"

namespace ombrel::resolver {

// A deep copy made through JSON, as the bindings' first holder made it: every value is decoded
// and encoded again, so numbers come back as floating-point values (1 stays "1",
// 12345678901234567890 becomes 12345678901234567000) and object members in byte order. None
// stays none.
// A value that is not JSON is a programming error: it throws std::logic_error
// "invalid resolver binding snapshot".
std::optional<gateway::JsonValueMap> cloneContentBindings(
    const std::optional<gateway::JsonValueMap>& bindings);

// The request correction sync may send for profile_id under input_policy_id: the game ID, a
// copy of the game content and of the content bindings of hash_input, nothing else. None
// unless both IDs equal the ones the resolver loaded (exact text). The resolver calls it with
// its state lock held for reading.
std::optional<gateway::ResolvePolicyRequest> correctionContentContext(
    const ContextHashInput& hash_input, std::string_view loaded_profile_id,
    std::string_view loaded_input_policy_id, std::string_view profile_id,
    std::string_view input_policy_id);

}  // namespace ombrel::resolver
