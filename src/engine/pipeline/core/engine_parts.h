// What several stages of the pipeline share beyond the context, one concern each: the locks,
// the speech-input components, the command components, and the run (engine state, stop signal,
// tasks). The pipeline owns one of each and hands each stage, by reference, the ones it uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/concurrency/context.h"
#include "engine/gateway/client.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/interfaces/resolver.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/pipeline/core/sync.h"
#include "engine/records/engine_state.h"

namespace ombrel::engine {

// The pipeline's locks; pipeline.h gives their order. mu, the state lock, guards the
// components, the engine state, the profile configuration and most stage fields.
struct PipelineLocks {
  std::shared_mutex lifecycleMutationMu;  // around stopped
  std::shared_mutex profileTransitionMu;  // profile transitions
  mutable std::shared_mutex mu;           // the state lock
};

// The components that hear the player (mu): capture, detectors, recogniser, push-to-talk keys.
// The focus-capture key is the core's own.
struct SpeechInputComponents {
  std::shared_ptr<AudioCapture> capture;
  std::shared_ptr<VADEngine> vad;
  std::shared_ptr<STTEngine> stt;
  std::shared_ptr<KeywordSpotter> kws;
  std::shared_ptr<PTTProvider> ptt;
  std::shared_ptr<PTTProvider> systemPtt;
};

// The components that resolve, carry out, record and answer a command (mu). Telemetry is the
// core's own.
struct CommandComponents {
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<InputInjector> executor;
  std::shared_ptr<VJoyController> vjoy;
  std::shared_ptr<CachedTTSPlayer> tts;
  std::shared_ptr<ActionLogger> logger;
  std::shared_ptr<gateway::Client> gateway;
  std::shared_ptr<gateway::LearnedRuleStore> ruleStore;
};

// One engine run: its state, the stop signal and the tasks and callbacks that must end with it.
struct EngineRun {
  EngineRun() : stopCh(base::WithCancel(base::Context::Background())) {}
  EngineRun(const EngineRun&) = delete;
  EngineRun& operator=(const EngineRun&) = delete;

  // Engine state (mu).
  EngineState state = EngineState::kIdle;
  uint64_t stateRevision = 0;
  std::string inputWarning;
  std::atomic<int32_t> stopped{0};  // written once, under lifecycleMutationMu

  base::CancelableContext stopCh;  // cancelled by Stop
  TaskGroup tasks;                 // short-lived tasks
  // Held by every callback handed to a component; closed by the destructor.
  std::shared_ptr<CallbackGate> callbackGate = std::make_shared<CallbackGate>();
};

}  // namespace ombrel::engine
