// The pipeline's core, a stage of its own: events and telemetry, start and stop, the engine
// state machine, cancelling work in flight and the steps of profile configuration. It owns the
// lifecycle of the long-lived loops; the state it shares with the other stages is the
// pipeline's context (context.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/interfaces/resolver.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/core/sync.h"
#include "engine/pipeline/listening/core_listening.h"
#include "engine/pipeline/resolution/core_resolution.h"
#include "engine/pipeline/streaming/core_streaming.h"
#include "engine/pipeline/response/core_response.h"
#include "engine/pipeline/speech/core_speech.h"
#include "engine/records/engine_state.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::engine {

class CoreStage {
 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of each stage it starts, stops or cancels, it holds only what it asks.
  CoreStage(PipelineContext& ctx, PipelineLocks& locks, EngineRun& run,
            SpeechInputComponents& speechInput, CommandComponents& components)
      : ctx_(ctx), locks_(locks), run_(run), speechInput_(speechInput), components_(components) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(listening_, resolution_, response_, speech_, streaming_), stages...);
  }
  CoreStage(const CoreStage&) = delete;
  CoreStage& operator=(const CoreStage&) = delete;

  // The pipeline's own start and stop (lifecycle.cpp).
  base::Error Start();
  base::Error StartWithRuntimeActivation(std::function<void()> activation);
  base::Error Stop();
  // The owner's destructor: stops what its owner did not, and joins every task.
  void closeForDestruction();

  // Events and telemetry (events.cpp).
  void SetTelemetry(std::shared_ptr<TelemetryEmitter> telemetry);
  void emit(const std::string& name, const nlohmann::json& payload);
  std::shared_ptr<TelemetryEmitter> currentTelemetry();
  void telemetryEmit(const std::string& event,
                     const std::optional<TelemetryMetadata>& metadata = std::nullopt);
  void telemetryStartCycle();
  void telemetryEndCycle();
  std::optional<TelemetryMetadata> sttDiagnosticsMetadata();

  // State machine (state.cpp).
  uint64_t setState(EngineState next);
  pipelineStateTransition setStateLocked(EngineState next);
  void emitStateTransition(const pipelineStateTransition& t);
  void emitEngineState();
  bool processingStateRevisionStillCurrent(uint64_t revision);
  void releaseProcessingStateRevision(uint64_t revision);
  bool transitionStateRevision(uint64_t revision, EngineState expected, EngineState next,
                               const std::vector<gatewayResolveAuthority>& authorities);
  void setAudioLevel(double level);
  VoiceEngineState snapshotLocked() const;
  // The owner's GetState, GetGateway and SetSniperPTTProvider: see pipeline.h.
  void SetSniperPTTProvider(std::shared_ptr<PTTProvider> provider);
  VoiceEngineState GetState();
  std::shared_ptr<gateway::Client> GetGateway();

  // Cancelling work in flight (invalidation.cpp).
  void invalidateNaturalCommandAuthority();
  void cancelSniperHandler();

  // Profile configuration (profile_transition.cpp).
  pipelineProfileConfigurationSnapshot captureProfileConfigurationSnapshotLocked() const;
  // Under both locks: makes `s` the pipeline's profile configuration (a transition's new one, or
  // the one its abort goes back to) and drops the sequence work of the one it replaces.
  void restoreProfileConfigurationSnapshotLocked(pipelineProfileConfigurationSnapshot s);
  // Under both locks: counts a profile-configuration change made while a transition is open.
  void noteProfileConfigurationMutationLocked();
  // Under mu: execution checks made against the old execution policy are recognised as stale.
  void advanceExecutionPolicyGenerationLocked() { ++ctx_.executionPolicyGeneration; }
  // Under mu: the speech volume moved by delta, kept within 0 to 100; the new volume.
  int64_t moveTTSVolumeLocked(int64_t delta);
  // One setter's change, made under profileTransitionMu and mu and noted as above; commands
  // resolved against the old setting are abandoned afterwards unless they are kept.
  enum class commandsInFlight { kKept, kAbandoned };
  void changeProfileSetting(commandsInFlight inFlight, const std::function<void()>& change);
  // Every generation that a profile's configuration feeds: commands, confirmations and
  // execution checks made against the old one are recognised as stale.
  void advanceProfileGenerationsLocked();
  // The resolver and what it is told of the locales and the voice, taken under mu and told
  // after it is released.
  struct resolverLocales {
    std::shared_ptr<Resolver> resolver;
    std::string speech, response, prompt, provider;
    bool longer = false;
  };
  resolverLocales resolverLocalesLocked() const;
  static void tellResolverLocales(const resolverLocales& l);

 private:
  // Start and stop (lifecycle.cpp).
  struct startStopper {
    std::string name;
    std::function<base::Error()> stop;
  };
  base::Error validateComponents();
  // The installed components, taken under mu's read side so that each is started or stopped
  // off the lock.
  struct componentSet {
    std::shared_ptr<AudioCapture> capture;
    std::shared_ptr<VADEngine> vad;
    std::shared_ptr<STTEngine> stt;
    std::shared_ptr<KeywordSpotter> kws;
    std::shared_ptr<PTTProvider> profileKey, systemKey, sniperKey;
    std::shared_ptr<CachedTTSPlayer> tts;
    std::shared_ptr<VJoyController> vjoy;
  };
  componentSet installedComponents() const;
  base::Error startComponents(const std::string& deviceID);
  base::Error startComponent(const std::string& name, const std::function<base::Error()>& start);
  static base::Error rollbackStoppers(const std::vector<startStopper>& stoppers);
  void launchLoops();
  // A speech component whose model failed while running has stopped itself: the pipeline
  // reports it ("ombrel:error") and stops, on a thread of its own, since the fault arrives on
  // one of the loops Stop waits for.
  void installRuntimeFaultCallbacks();
  void onComponentRuntimeFault(const std::string& component, const base::Error& err);

  PipelineContext& ctx_;
  PipelineLocks& locks_;
  EngineRun& run_;
  SpeechInputComponents& speechInput_;
  CommandComponents& components_;
  // The stages this one calls.
  StageLink<CoreListening> listening_;
  StageLink<CoreResolution> resolution_;
  StageLink<CoreResponse> response_;
  StageLink<CoreSpeech> speech_;
  StageLink<CoreStreaming> streaming_;
  std::atomic<bool> started{false};   // Start was called
  std::atomic<bool> launched{false};  // the loops were launched
  TaskGroup wg;                       // the long-lived loops
  std::once_flag runtimeFaultOnce;    // the first component fault stops the pipeline
  std::thread runtimeFaultStop;       // that stop; joined first by the destructor
  // Only the core reads these: swapped atomically, and under mu.
  std::atomic<std::shared_ptr<TelemetryEmitter>> telemetry;
  double audioLevel = 0;                   // mu
  std::shared_ptr<PTTProvider> sniperPtt;  // mu; the focus-capture key, started with the rest
};

}  // namespace ombrel::engine
