#include "engine/pipeline/response/command_outcome.h"

#include <atomic>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/crypto/uuid.h"

namespace ombrel::engine {

std::string commandOutcomeLaneForSource(std::string_view source) {
  const std::string s = base::ToLowerSimple(base::TrimUnicodeSpace(source));
  if (s == "ai" || s == "gateway") return "remote_ai";
  if (s == "cached" || s == "learned" || s == "proximity") return "local_cache";
  if (s == "manual" || s == "manual_fuzzy") return "manual";
  if (s == "quick_react") return "quick_react";
  return "unknown";
}

CommandOutcome newLocalCommandOutcome(std::string_view source, std::string_view action,
                                      bool success, int64_t latencyMs) {
  const std::string s = base::ToLowerSimple(base::TrimUnicodeSpace(source));
  CommandOutcome o;
  if (s == "gateway" && (action == "noop" || action == "communication")) {
    o.Stage = "resolution";
    o.Outcome = std::string(action);
  } else {
    o.Stage = "execution";
    o.Outcome = success ? "executed" : "execution_failed";
  }
  o.Lane = commandOutcomeLaneForSource(s);
  // A failed draw leaves the ID empty rather than failing the record.
  o.CommandID = base::NewUUID().value_or(std::string());
  o.Durations.TimeToActionMs = latencyMs < 0 ? 0 : latencyMs;
  return o;
}

TelemetryMetadata actionExecutionTelemetryMetadata(const base::Error& err,
                                                   std::chrono::nanoseconds elapsed,
                                                   const ResolveResult& result) {
  TelemetryMetadata m{
      {"action_type", result.ActionType},
      {"action_id", result.Action},
      {"success", err ? "false" : "true"},
      {"duration_ms",
       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
  };
  if (result.ActionType == "keyboard") m["keys"] = result.Action;
  if (result.ActionType == "mouse") m["button"] = result.Action;
  if (result.ActionType == "vjoy") m["action"] = result.Action;
  if (err) m["error"] = err.Message();
  return m;
}

std::string nextActionLogEntryID(std::chrono::system_clock::time_point now) {
  static std::atomic<int64_t> last{0};
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t prev = last.load();
  int64_t id;
  do {
    id = ns > prev ? ns : prev + 1;
  } while (!last.compare_exchange_weak(prev, id));
  return std::to_string(id);
}

}  // namespace ombrel::engine
