// The events of the voice engine service, an object of its own: the one funnel every engine
// event passes (analytics, attribution, the engine-state observer, the UI), the resolve
// activity the working indicator hears, and debug mode with its timeline. It owns the debug
// timeline and the attribution records' thread; the funnel takes no lock of the service.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/overlay/resolve_activity.h"
#include "app/voiceengine/events/events_state.h"
#include "app/voiceengine/events/record_queue.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_links.h"

namespace ombrel::app {

class ServiceEvents : private DebugTimelineState,  // events_state.h
                      public StartEvents {         // start/start_links.h
 public:
  explicit ServiceEvents(ServiceShared& shared) : shared_(shared) {}
  ServiceEvents(const ServiceEvents&) = delete;
  ServiceEvents& operator=(const ServiceEvents&) = delete;

  // --- The event funnel (event_funnel.cpp) ---
  // Any thread, never fails, takes no service lock.
  void emitEvent(const std::string& name, const nlohmann::json& payload) override;
  // Focus-capture and vision-help reports turned into product-analytics events.
  void recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration);
  void setPipelineResolveActivity(bool active);
  // Straight to the UI, past the funnel's analytics.
  void emitToUI(const std::string& name, const nlohmann::json& payload);
  overlay::ResolveActivity& resolveActivity() { return resolveActivity_; }
  // The attribution records: waited for by tests, closed once the pipelines are gone.
  void waitForRecords() { attributionRecords_.Wait(); }
  void closeRecords() { attributionRecords_.Close(); }

  // --- Debug mode (debug_mode.cpp); the ones without Locked take mu themselves ---
  void SetDebugMode(bool enabled);
  bool IsDebugModeEnabled();
  std::vector<DebugEvent> GetDebugEvents(int64_t since);
  base::Error ClearDebugEvents();
  base::Result<std::string> ExportDebugEvents();
  void setTelemetryService(std::shared_ptr<DebugTelemetryService> service);
  // Hands a pipeline the debug timeline's emitter when there is a timeline; the caller holds mu.
  void wirePipelineTelemetryLocked(engine::Pipeline& p) override;

 private:
  void emitDebugEvents(const std::vector<DebugEvent>& batch);

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  // The pipeline's gateway resolve and the gateway command tests, told to the working
  // indicator (its observer) under its own leaf lock.
  overlay::ResolveActivity resolveActivity_;
  // The attribution milestones of each utterance, in order on one thread.
  recordQueue attributionRecords_;
};

}  // namespace ombrel::app
