// Dashboard figures of the action log.
#pragma once

#include <cstdint>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct Metrics {
  int64_t CommandsToday = 0;   // "commandsToday"
  int64_t AvgLatencyMs = 0;    // "avgLatencyMs"
  double CacheHitRate = 0;     // "cacheHitRate"
  int64_t ActiveWatchers = 0;  // "activeWatchers"
  int64_t MaxWatchers = 0;     // "maxWatchers"
};

void WriteJson(base::JsonWriter& w, const Metrics& v);

}  // namespace ombrel::engine
