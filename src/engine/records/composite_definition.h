// A binding's composite action: the gateway's record (one declaration, one JSON table), read
// strictly where the engine's own files hold it.
#pragma once

#include "base/errors/error.h"
#include "engine/gateway/records/records_json.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

using gateway::CompositeDefinition;
using gateway::kDefaultInterActionDelayMs;

// The engine's files (bindings, learned caches) refuse a member of the wrong type with its
// path, where the gateway's answers leave such a member as it was.
base::Error ReadStrictCompositeDefinition(const nlohmann::json& j, CompositeDefinition& out);

}  // namespace ombrel::engine
