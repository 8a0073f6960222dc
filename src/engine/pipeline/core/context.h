// The pipeline's shared context, which every stage is given: the clock, the lifecycle locks and
// the state lock, the components, the engine state, the event sink, the stop signal and the
// short-lived tasks, and the profile configuration with its generations (profile_state.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <shared_mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/client.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/pipeline/core/profile_state.h"
#include "engine/pipeline/core/sync.h"
#include "engine/interfaces/resolver.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"

namespace ombrel::engine {

// Events go to the UI (through the voice engine service) as a name and a JSON payload. The
// callback is never called with a pipeline lock held; events from the audio thread
// ("ombrel:audio-level") require it to return without blocking.
using EmitEventFunc = std::function<void(const std::string& name, const nlohmann::json& payload)>;

struct PipelineContext : ProfileState {
  explicit PipelineContext(base::Clock& clock);
  PipelineContext(const PipelineContext&) = delete;
  PipelineContext& operator=(const PipelineContext&) = delete;

  // Every timing rule reads this clock.
  base::Clock& clock;
  // Held by every callback handed to a component; closed by the destructor.
  std::shared_ptr<CallbackGate> callbackGate = std::make_shared<CallbackGate>();

  // Lifecycle locks.
  std::shared_mutex lifecycleMutationMu;  // around stopped
  std::shared_mutex profileTransitionMu;  // profile transitions
  mutable std::shared_mutex mu;           // the state lock

  // Components (mu); the focus-capture key and telemetry are the core's own.
  std::shared_ptr<AudioCapture> capture;
  std::shared_ptr<VADEngine> vad;
  std::shared_ptr<STTEngine> stt;
  std::shared_ptr<KeywordSpotter> kws;
  std::shared_ptr<PTTProvider> ptt;
  std::shared_ptr<PTTProvider> systemPtt;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<InputInjector> executor;
  std::shared_ptr<VJoyController> vjoy;
  std::shared_ptr<CachedTTSPlayer> tts;
  std::shared_ptr<ActionLogger> logger;
  std::shared_ptr<gateway::Client> gateway;
  std::shared_ptr<gateway::LearnedRuleStore> ruleStore;

  // Engine state (mu).
  EngineState state = EngineState::kIdle;
  uint64_t stateRevision = 0;
  std::string inputWarning;
  std::atomic<int32_t> stopped{0};  // written once, under lifecycleMutationMu
  // Advanced at every composite cancellation; an authority taken before is stale.
  std::atomic<uint64_t> compositeCancellationGeneration{0};

  // Lifecycle.
  base::CancelableContext stopCh;  // cancelled by Stop
  TaskGroup tasks;                 // short-lived tasks
  EmitEventFunc emitEvent;
  std::function<std::chrono::system_clock::time_point()> outcomeNow;
};

}  // namespace ombrel::engine
