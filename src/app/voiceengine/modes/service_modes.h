// The special modes of the voice engine service, an object of its own: system chat, the
// onboarding capture, the live command test and typed game chat on the running pipeline. It
// owns what the onboarding capture and the live test remember between their start and stop.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/voiceengine/modes/modes_state.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_links.h"

namespace ombrel::app {

class EngineStart;
class ServiceProfiles;
class ServiceSpeech;

class ServiceModes : private CaptureModeState,  // modes_state.h
                     public StartModes {         // start/start_links.h
 public:
  ServiceModes(ServiceShared& shared, EngineStart& engineStart, ServiceProfiles& profiles, ServiceSpeech& speech)
      : shared_(shared), engineStart_(engineStart), profiles_(profiles), speech_(speech) {}
  ServiceModes(const ServiceModes&) = delete;
  ServiceModes& operator=(const ServiceModes&) = delete;

  // System chat starts the engine and leaves it running.
  base::Error SendSystemChatMessage(const std::string& text);
  base::Error BeginSystemChatCapture();
  base::Error CancelSystemChatCapture();
  // The onboarding capture and the live test start the engine when it is idle and stop it
  // again when they end.
  base::Error PrepareOnboardingCapture(const std::string& deviceID);
  base::Error StartOnboardingCapture(const std::string& deviceID);
  base::Error StopOnboardingCapture();
  base::Error CancelOnboardingCapture();
  base::Error StartLiveCommandTest(const std::string& profileID, const std::string& sessionToken);
  base::Error StopLiveCommandTest();
  // (accepted, error); never starts the engine.
  std::pair<bool, base::Error> SendGameChatMessage(const std::string& text, const std::string& profileID,
                                                   const std::string& submissionID);
  // The runtime reset: an engine that stopped is no longer the onboarding capture's to stop.
  void forgetOnboardingAutoStartLocked() override { onboardingCaptureAutoStarted = false; }

 private:
  // Whether it started the engine; the caller holds mu.
  base::Result<bool> prepareOnboardingCaptureLocked(const std::string& deviceID);
  // The onboarding prepare and start: the engine started when idle, then the pipeline's step;
  // a failed step stops an engine this call started.
  base::Error startOnboardingCaptureWith(std::string_view operation, const std::string& deviceID,
                                         std::string_view prepareContext,
                                         const std::function<base::Error(engine::Pipeline&)>& step,
                                         bool wrapStepError);

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  EngineStart& engineStart_;
  ServiceProfiles& profiles_;
  ServiceSpeech& speech_;
};

}  // namespace ombrel::app
