// The way of tests, benchmarks and the developer tool into the voice engine service's state
// records, which the service keeps private: one accessor per record, named after its concern.
// The application itself never includes it.
#pragma once

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {

struct VoiceEngineServiceTestPeer {
  static ServiceWiring& wiring(VoiceEngineService& s) { return s; }
  static VoiceResources& resources(VoiceEngineService& s) { return s; }
  static EngineRuntimeState& runtime(VoiceEngineService& s) { return s; }
  static StartState& start(VoiceEngineService& s) { return s; }
  static ProfileRuntimeState& profileRuntime(VoiceEngineService& s) { return s; }
  static PolicyRefreshState& policyRefresh(VoiceEngineService& s) { return s; }
  static WatcherActionState& watcherActions(VoiceEngineService& s) { return s; }
  static FillerState& fillers(VoiceEngineService& s) { return s; }
  static VoiceState& voices(VoiceEngineService& s) { return s; }
  static SpeechCaptureState& speechCapture(VoiceEngineService& s) { return s; }
  static DeviceTestState& deviceTests(VoiceEngineService& s) { return s; }
  static AudioDeviceState& audioDevices(VoiceEngineService& s) { return s; }
  static CaptureModeState& captureModes(VoiceEngineService& s) { return s; }
  static DebugTimelineState& debugTimeline(VoiceEngineService& s) { return s; }
  static StreamingStatusState& streamingStatus(VoiceEngineService& s) { return s; }
  static GatewayClientSlot& gatewayClient(VoiceEngineService& s) { return s.gatewayClients_; }
};

}  // namespace ombrel::app
