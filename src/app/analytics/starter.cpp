// The starter-command recorders of ProductAnalyticsService: generation, validation, the guide,
// promotions, first hits and the cache's lifecycle, all as "client_starter" events with one
// enumerated "starter_detail". Some are once-only, by flags kept in the store's state.
#include "app/analytics/service.h"

#include "base/text/ascii.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

bool StarterMatcherKind(std::string_view kind) { return kind == "exact" || kind == "template" || kind == "proximity"; }

std::string EligibleBucket(int64_t n) {
  if (n <= 0) return "0";
  if (n <= 10) return "1_10";
  if (n <= 30) return "11_30";
  if (n <= 60) return "31_60";
  if (n <= 120) return "61_120";
  return "121_plus";
}

std::string EntriesBucket(int64_t n) {
  if (n <= 0) return "0";
  if (n <= 5) return "1_5";
  if (n <= 10) return "6_10";
  if (n <= 20) return "11_20";
  return "21_plus";
}

std::string starterResult(std::string_view text) {
  const std::string r = base::ToLowerASCII(base::TrimUnicodeSpace(text));
  if (r == "success" || r == "successful") return "success";
  if (r == "reused" || r == "failure" || r == "partial" || r == "cancelled") return r;
  return "failure";
}

AnalyticsProperties Detail(std::string detail) { return {{"starter_detail", std::move(detail)}}; }

}  // namespace

void ProductAnalyticsService::RecordStarterGenerationRequested(int64_t eligible) {
  (void)Track("client_starter", Detail("requested"));
  (void)Track("client_starter", Detail("eligible_" + EligibleBucket(eligible)));
}

void ProductAnalyticsService::RecordStarterGenerationCompleted(const std::string& result, int64_t accepted,
                                                               int64_t rejected, bool /*classifierUsed*/,
                                                               std::chrono::nanoseconds duration) {
  (void)Track("client_starter", {{"starter_detail", std::string("completed")},
                                 {"result", starterResult(result)},
                                 {"latency_bucket", analyticsLatencyBucket(duration)}});
  (void)Track("client_starter", Detail("accepted_" + EntriesBucket(accepted)));
  (void)Track("client_starter", Detail("rejected_" + EntriesBucket(rejected)));
}

void ProductAnalyticsService::RecordStarterValidationRejected(int64_t rejected) {
  if (rejected <= 0) return;
  (void)Track("client_starter", Detail("rejected_" + EntriesBucket(rejected)));
}

void ProductAnalyticsService::RecordStarterGuideDisplayed() {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  recordStarterOnce(
      observation, [](const productAnalyticsState& s) { return s.StarterGuideDisplayed; },
      [](productAnalyticsState& s) { s.StarterGuideDisplayed = true; }, "guide_displayed", false);
}

void ProductAnalyticsService::RecordStarterPromotion(const std::string& kind) {
  if (!StarterMatcherKind(kind)) return;
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  // Once in all, whichever kind is promoted first.
  recordStarterOnce(
      observation, [](const productAnalyticsState& s) { return s.StarterPromotionSeen; },
      [](productAnalyticsState& s) { s.StarterPromotionSeen = true; }, "promoted_" + kind, false);
}

void ProductAnalyticsService::RecordStarterCacheLifecycle(const std::string& kind) {
  if (kind != "purged" && kind != "disabled" && kind != "expired_without_hit") return;
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return;
  recordStarterOnce(
      observation, [kind](const productAnalyticsState& s) { return s.StarterLifecycleSeen.count(kind) > 0; },
      [kind](productAnalyticsState& s) { s.StarterLifecycleSeen[kind] = true; }, kind, false);
}

void ProductAnalyticsService::recordStarterFirstHit(const std::string& kind,
                                                    const productAnalyticsObservation& observation) {
  if (!StarterMatcherKind(kind)) return;
  recordStarterOnce(
      observation, [kind](const productAnalyticsState& s) { return s.StarterFirstHitKinds.count(kind) > 0; },
      [kind](productAnalyticsState& s) { s.StarterFirstHitKinds[kind] = true; }, "first_hit_" + kind, true);
}

// The flag is set as soon as the event is handed on: a recording that is dropped later still
// counts, so a burst of calls can never record the event twice.
void ProductAnalyticsService::recordStarterOnce(const productAnalyticsObservation& observation,
                                                const std::function<bool(const productAnalyticsState&)>& seen,
                                                const std::function<void(productAnalyticsState&)>& mark,
                                                const std::string& detail, bool onOperationsWorker) {
  std::lock_guard once(starterMu_);
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || observation.generation != enabledGeneration_) return;
    if (seen(state_)) return;
  }
  const std::string name = "client_starter";
  if (onOperationsWorker) {
    // Already on the worker: recorded in place, so it keeps its place before the action's
    // milestones.
    (void)trackSynchronously(name, observedProperties(name, Detail(detail), observation), observation);
  } else {
    (void)trackObserved(name, Detail(detail), observation);
  }
  std::lock_guard lk(mu_);
  if (enabled_ && observation.generation == enabledGeneration_) {
    mark(state_);
    persistQueueLocked();
  }
}

}  // namespace ombrel::app
