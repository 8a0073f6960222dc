// The state record of debug mode: the debug timeline and the copy the event funnel reads.
#pragma once

#include <atomic>
#include <memory>

#include "app/voiceengine/events/debug_telemetry.h"

namespace ombrel::app {

struct DebugTimelineState {
  // The debug timeline, made by the first switch of debug mode; guarded by mu.
  std::shared_ptr<DebugTelemetryService> telemetry;
  std::atomic<std::shared_ptr<DebugTelemetryService>> publishedTelemetry;  // for the funnel
};

}  // namespace ombrel::app
