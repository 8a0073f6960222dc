// The command recorders of ProductAnalyticsService: an executed or failed command from the
// action log, with its outcome when the engine gave one, turned into plan events with
// bucketed, content-free properties; successful actions counted for the 1st, 5th and 10th
// action milestones.
#include "app/analytics/service.h"

#include "base/text/ascii.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

std::string Normalised(std::string_view s) { return base::ToLowerASCII(base::TrimUnicodeSpace(s)); }

std::string ResolutionSourceForLane(std::string_view lane) {
  const std::string l = Normalised(lane);
  if (l == "manual" || l == "learned" || l == "imported") return l;
  if (l == "remote_ai" || l == "quick_react") return "ai";
  if (l == "local_cache" || l == "remote_cache") return "cached";
  return "";
}

}  // namespace

std::string analyticsLatencyBucket(std::chrono::nanoseconds d) {
  if (d < 0ns) return "unknown";
  if (d < 100ms) return "lt_100ms";
  if (d < 250ms) return "100_249ms";
  if (d < 500ms) return "250_499ms";
  if (d < 1s) return "500_999ms";
  if (d <= 2s) return "1_2s";
  return "gt_2s";
}

std::string controlledAnalyticsErrorCategory(std::string_view category) {
  static constexpr std::string_view kKept[] = {"ambiguous",          "policy_blocked",      "authority_stale",
                                               "unmapped_intent",    "execution_failed",    "malformed_response",
                                               "gateway_unavailable", "confirmation_cancelled"};
  const std::string c = Normalised(category);
  for (std::string_view k : kKept) {
    if (c == k) return c;
  }
  return "";
}

void ProductAnalyticsService::RecordAction(const std::string& source, std::chrono::nanoseconds latency, bool success) {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  const std::string result = success ? "success" : "failure";
  AnalyticsProperties props{{"result", result}, {"latency_bucket", analyticsLatencyBucket(latency)}};
  if (std::string from = analyticsResolutionSource(source); !from.empty()) props["resolution_source"] = from;
  (void)trackObserved(success ? "command_resolution_completed" : "action_execution_failed", props, observation);
  if (Normalised(source) == "quick_react") {
    (void)trackObserved("quick_react_used",
                        {{"feature", std::string("quick_react")}, {"result", result},
                         {"latency_bucket", analyticsLatencyBucket(latency)}},
                        observation);
  }
  if (success) countSuccessfulAction(props, "", observation);
}

void ProductAnalyticsService::RecordCommandOutcome(const AnalyticsCommandOutcome& outcome) {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  int64_t ms = 0;
  for (int64_t candidate : {outcome.TimeToActionMs, outcome.FeedbackStartMs, outcome.ExecutionMs}) {
    if (candidate > 0) {
      ms = candidate;
      break;
    }
  }
  AnalyticsProperties base{{"latency_bucket", analyticsLatencyBucket(std::chrono::milliseconds(ms))}};
  if (std::string from = ResolutionSourceForLane(outcome.Lane); !from.empty()) base["resolution_source"] = from;
  const std::string category = controlledAnalyticsErrorCategory(outcome.ErrorCategory);
  auto with = [&](std::string result, bool withCategory) {
    AnalyticsProperties p = base;
    p["result"] = std::move(result);
    if (withCategory && !category.empty()) p["error_category"] = category;
    return p;
  };
  const std::string& o = outcome.Outcome;
  if (o == "executed") {
    const AnalyticsProperties p = with("success", false);
    (void)trackObserved("command_resolution_completed", p, observation);
    countSuccessfulAction(p, outcome.StarterMatcherKind, observation);
  } else if (o == "resolved" || o == "noop" || o == "communication") {
    (void)trackObserved("command_resolution_completed", with("success", false), observation);
  } else if (o == "execution_failed") {
    (void)trackObserved("command_resolution_completed", with("success", false), observation);
    (void)trackObserved("action_execution_failed", with("failure", true), observation);
  } else if (o == "resolution_failed") {
    (void)trackObserved("command_resolution_failed", with("failure", true), observation);
  }
}

void ProductAnalyticsService::RecordProfileCreated(const std::string& gameID) {
  if (analyticsProfileType(gameID).first != "custom") return;
  (void)Track("custom_profile_created", {{"profile_type", std::string("custom")}, {"result", std::string("success")}});
}

base::Error ProductAnalyticsService::RecordPerformance(const std::string& metric, std::chrono::nanoseconds duration) {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return {};
  return recordPerformanceObserved(metric, duration, observation);
}

void ProductAnalyticsService::countSuccessfulAction(const AnalyticsProperties& properties, const std::string& starterKind,
                                                    const productAnalyticsObservation& observation) {
  productAnalyticsOperation op;
  op.kind = productAnalyticsOperationKind::productAnalyticsOperationSuccessfulAction;
  op.generation = observation.generation;
  op.properties = properties;
  op.starterMatcherKind = starterKind;
  op.observation = observation;
  (void)enqueueOperation(std::move(op));
}

// On the operations worker, in arrival order, after the events of the same call.
void ProductAnalyticsService::recordSuccessfulAction(const productAnalyticsOperation& op) {
  recordStarterFirstHit(op.starterMatcherKind, op.observation);
  int64_t before = 0;
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || op.observation.generation != enabledGeneration_) return;
    before = state_.SuccessfulActions++;
    persistQueueLocked();
  }
  const char* milestone = before == 0 ? "first_action_executed"
                          : before == 4 ? "five_actions_executed"
                          : before == 9 ? "ten_actions_executed"
                                        : nullptr;
  if (milestone) (void)trackSynchronously(milestone, observedProperties(milestone, op.properties, op.observation), op.observation);
}

}  // namespace ombrel::app
