// The outcome record every finished command carries into the action log, and the properties of
// the "Action Executed" telemetry event.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/records/action_log_entry.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/resolve_result.h"

namespace ombrel::engine {

// "remote_ai", "local_cache", "manual", "quick_react" or "unknown" for a result source.
std::string commandOutcomeLaneForSource(std::string_view source);

// Stage, lane and outcome of a command that ran locally (or a gateway noop or conversation
// reply), with a fresh command ID.
CommandOutcome newLocalCommandOutcome(std::string_view source, std::string_view action,
                                      bool success, int64_t latencyMs);

TelemetryMetadata actionExecutionTelemetryMetadata(const base::Error& err,
                                                   std::chrono::nanoseconds elapsed,
                                                   const ResolveResult& result);

// Decimal Unix nanoseconds of now, unique within the process: two entries made in the same
// nanosecond (or after the clock stepped back) still get distinct IDs.
std::string nextActionLogEntryID(std::chrono::system_clock::time_point now);

}  // namespace ombrel::engine
