// What the three uploaders (product analytics, anonymous statistics, install attribution) share:
// the sender's loop and the settling of a batch after it was sent.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/analytics/signal.h"
#include "app/analytics/store.h"
#include "app/analytics/values.h"
#include "base/concurrency/context.h"
#include "base/time/time.h"

namespace ombrel::app {

inline constexpr auto kAnalyticsSenderInterval = std::chrono::seconds(30);

// One pass at every wake-up and every 30 s, until ctx ends.
inline void runAnalyticsSender(analyticsSignal& wake, const base::Context& ctx,
                               const std::function<void(const base::Context&)>& pass) {
  while (wake.Wait(ctx, kAnalyticsSenderInterval) != analyticsSignal::Outcome::kDone) pass(ctx);
}

// The queue after a batch was sent: an event of the batch leaves when the batch was taken;
// after a failure it counts the attempt and waits the retry delay, and leaves at its
// maxAttempts-th. An event outside the batch stays while keep(event) holds.
template <class Event, class Keep>
std::vector<Event> settleAnalyticsBatch(std::vector<Event> queue, const std::vector<std::string>& batchIDs,
                                        bool failed, const base::Time& now, int64_t maxAttempts, Keep keep) {
  std::vector<Event> next;
  for (auto& e : queue) {
    if (std::find(batchIDs.begin(), batchIDs.end(), e.EventID) == batchIDs.end()) {
      if (keep(e)) next.push_back(std::move(e));
      continue;
    }
    if (!failed) continue;
    if (++e.Attempts >= maxAttempts) continue;
    e.NextAttemptAt = analyticsTimestamp(now.Add(analyticsRetryDelay(e.Attempts)));
    next.push_back(std::move(e));
  }
  return next;
}

}  // namespace ombrel::app
