// The way of tests, benchmarks and the developer tool into the voice engine service's state,
// which the service and its parts keep private: the service's shared records, and one accessor
// per field of a part (the engine start, the profiles, the speech side) that tests replace or
// read. The application itself never includes it.
#pragma once

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {

struct VoiceEngineServiceTestPeer {
  // --- The service's shared records ---
  static ServiceWiring& wiring(VoiceEngineService& s) { return s; }
  static VoiceResources& resources(VoiceEngineService& s) { return s; }
  static EngineRuntimeState& runtime(VoiceEngineService& s) { return s; }
  static DeviceTestState& deviceTests(VoiceEngineService& s) { return s; }
  static AudioDeviceState& audioDevices(VoiceEngineService& s) { return s; }
  static CaptureModeState& captureModes(VoiceEngineService& s) { return s; }
  static DebugTimelineState& debugTimeline(VoiceEngineService& s) { return s; }
  static StreamingStatusState& streamingStatus(VoiceEngineService& s) { return s; }
  static GatewayClientSlot& gatewayClient(VoiceEngineService& s) { return s.gatewayClients_; }
  static overlay::ResolveActivity& resolveActivity(VoiceEngineService& s) { return s.resolveActivity_; }

  // --- The engine start's seams and what a start built ---
  static auto& applyStartProfileLocked(VoiceEngineService& s) { return s.engineStart_.applyStartProfileLocked; }
  static auto& audioCache(VoiceEngineService& s) { return s.engineStart_.audioCache; }
  static auto& cacheStore(VoiceEngineService& s) { return s.engineStart_.cacheStore; }
  static auto& componentFactories(VoiceEngineService& s) { return s.engineStart_.componentFactories; }
  static auto& fastTrackResolver(VoiceEngineService& s) { return s.engineStart_.fastTrackResolver; }
  static auto& newHidHide(VoiceEngineService& s) { return s.engineStart_.newHidHide; }
  static auto& newInputSynth(VoiceEngineService& s) { return s.engineStart_.newInputSynth; }
  static auto& newVJoyController(VoiceEngineService& s) { return s.engineStart_.newVJoyController; }
  static auto& variantRefresher(VoiceEngineService& s) { return s.engineStart_.variantRefresher; }
  static const std::string& startPanicOperation(VoiceEngineService& s) {
    return s.engineStart_.startPanicOperation_;
  }

  // --- The profile runtime's wiring, seams and policy refresh ---
  static auto& profileMutations(VoiceEngineService& s) { return s.profiles_.profileMutations; }
  static auto& thinkingFillerPrefetch(VoiceEngineService& s) { return s.profiles_.thinkingFillerPrefetch; }
  static auto& policyRefreshClock(VoiceEngineService& s) { return s.profiles_.policyRefreshClock; }
  static auto& policyRefreshMu(VoiceEngineService& s) { return s.profiles_.policyRefreshMu; }
  static auto& policyRefreshSequence(VoiceEngineService& s) { return s.profiles_.policyRefreshSequence; }
  static auto& policySnapshotStore(VoiceEngineService& s) { return s.profiles_.policySnapshotStore; }
  static auto& profileCoordinator(VoiceEngineService& s) { return s.profiles_.profileCoordinator; }
  static auto& watcherAlertNotifier(VoiceEngineService& s) { return s.profiles_.watcherAlertNotifier; }
  static auto& focusCaptureSeam(VoiceEngineService& s) { return s.profiles_.applySniperProfileSeam_; }

  // --- The speech side's seams and previews ---
  static auto& engineAccountOverride(VoiceEngineService& s) { return s.speech_.engineAccountOverride; }
  static auto& fillerHTTP(VoiceEngineService& s) { return s.speech_.fillerHTTP; }
  static auto& generatedCacheStore(VoiceEngineService& s) { return s.speech_.generatedCacheStore; }
  static auto& personalityPromptLookup(VoiceEngineService& s) { return s.speech_.personalityPromptLookup; }
  static auto& profileRecordByIDOrActive(VoiceEngineService& s) { return s.speech_.profileRecordByIDOrActive; }
  static auto& gamePersonality(VoiceEngineService& s) { return s.speech_.gamePersonality; }
  static auto& personalityTestGateway(VoiceEngineService& s) { return s.speech_.personalityTestGateway; }
  static auto& previewRequest(VoiceEngineService& s) { return s.speech_.previewRequest; }
  static auto& previewTTS(VoiceEngineService& s) { return s.speech_.previewTTS; }
  static auto& previewVoiceID(VoiceEngineService& s) { return s.speech_.previewVoiceID; }
  static auto& replacePipelineVoice(VoiceEngineService& s) { return s.speech_.replacePipelineVoice; }
  static auto& voiceSettingsSignature(VoiceEngineService& s) { return s.speech_.voiceSettingsSignature; }
};

}  // namespace ombrel::app
