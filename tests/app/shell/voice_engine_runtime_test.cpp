// The voice engine service as the App's profile runtime: the live microphone of an idle engine.
#include <gtest/gtest.h>

#include "app/shell/profilemutation/voice_engine_runtime.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"
#include "platform/audio/audio_context.h"

namespace ombrel::app {
namespace {

TEST(VoiceEngineRuntimeTest, AMicrophoneChosenWhileTheEngineCannotStartIsKeptForTheNextStart) {
  auto svc = std::make_shared<VoiceEngineService>();
  std::vector<std::string> overrides;
  VoiceEngineServiceTestPeer::wiring(*svc).startSequence = [&](VoiceEngineService&, bool, const std::string& device) -> base::Error {
    overrides.push_back(device);
    return base::Error::New("STT processor processor-c unavailable: missing [stt/x/encoder.int8.onnx]");
  };
  VoiceEngineServiceTestPeer::resources(*svc).malgoCtx = platform::NewNullAudioContext();
  VoiceEngineServiceTestPeer::audioDevices(*svc).audioDeviceEnumerator = [](platform::AudioContext*, int) {
    return base::Result<std::vector<engine::AudioDevice>>(std::vector<engine::AudioDevice>{{.ID = "mic-2", .Name = "Mic"}});
  };
  std::shared_ptr<profileRuntime> runtime = NewVoiceEngineProfileRuntime(svc);
  auto* capture = dynamic_cast<profileRuntimeCapture*>(runtime.get());
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(dynamic_cast<profileRuntimeListener*>(runtime.get()), nullptr);

  EXPECT_EQ(capture->SetCaptureDevice("  ").Message(), "microphone device is required");
  EXPECT_EQ(capture->SetCaptureDevice("mic-9").Message(), "microphone not found: \"mic-9\"");
  // Chosen while the engine is stopped: kept, for the UI and for the next start, and the engine
  // is not started for it.
  EXPECT_FALSE(capture->SetCaptureDevice(" mic-2 "));
  EXPECT_TRUE(overrides.empty());
  EXPECT_EQ(svc->CaptureDeviceID(), "mic-2");
  EXPECT_EQ(capture->CaptureDeviceID(), "") << "set-up sees the live device only";
  EXPECT_TRUE(svc->Start());
  EXPECT_EQ(overrides, std::vector<std::string>{"mic-2"});
  EXPECT_EQ(dynamic_cast<profileRuntimeState*>(runtime.get())->GetState().State, engine::EngineState::kIdle);
}

}  // namespace
}  // namespace ombrel::app
