// What of a gateway answer the reply cache keeps, and under which phrases.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/gateway/records/resolve_records.h"

namespace ombrel::engine {

// A copy of what caching reads; none for no answer, no learning permission, "noop", "lookup".
std::optional<gateway::AIResponse> gatewayResponseForTTSCache(const gateway::AIResponse* r);
// Trimmed, empty ones dropped, the first of each letter-case form kept, order unchanged.
std::vector<std::string> dedupeTTSCachePhrases(const std::vector<std::string>& phrases);

}  // namespace ombrel::engine
