// Pieces of the engine event funnel (VoiceEngineService::emitEvent) that stand on their own:
// the latency buckets of focus-capture analytics, the watcher feature names and the debug
// metadata made from an event's payload.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace ombrel::app {

// The analytics feature of a watcher-triggered payload's "detectorKind".
std::string watcherFeature(const nlohmann::json& payload);

// An object is used as it is; any other non-empty payload becomes {"value": payload}; an empty
// (null) payload gives none.
std::shared_ptr<const nlohmann::json> debugMetadataOf(const nlohmann::json& payload);

}  // namespace ombrel::app
