// The voice engine service as the App's profile runtime: the live microphone of an idle engine.
#include <gtest/gtest.h>

#include "app/shell/profilemutation/voice_engine_runtime.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

TEST(VoiceEngineRuntimeTest, AMicrophoneChosenWhileTheEngineCannotStartIsKeptForTheNextStart) {
  auto svc = std::make_shared<VoiceEngineService>();
  std::vector<std::string> overrides;
  base::Error startResult = base::Error::New("models missing: [vad/silero_vad.onnx]");
  VoiceEngineServiceTestPeer::wiring(*svc).startSequence = [&](VoiceEngineService&, bool, const std::string& device) -> base::Error {
    overrides.push_back(device);
    return startResult;
  };
  std::shared_ptr<profileRuntime> runtime = NewVoiceEngineProfileRuntime(svc);
  auto* capture = dynamic_cast<profileRuntimeCapture*>(runtime.get());
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(dynamic_cast<profileRuntimeListener*>(runtime.get()), nullptr);

  EXPECT_EQ(capture->SetCaptureDevice("  ").Message(), "microphone device is required");
  EXPECT_TRUE(overrides.empty());
  // The engine cannot start: the choice still holds, for the UI and for the next start.
  EXPECT_FALSE(capture->SetCaptureDevice(" mic-2 "));
  EXPECT_EQ(overrides, std::vector<std::string>{"mic-2"});
  EXPECT_EQ(svc->CaptureDeviceID(), "mic-2");
  EXPECT_EQ(capture->CaptureDeviceID(), "") << "set-up sees the live device only";
  EXPECT_TRUE(svc->Start());
  EXPECT_EQ(overrides.back(), "mic-2");

  // A start that leaves no listening engine is not a microphone change.
  startResult = {};
  EXPECT_EQ(capture->SetCaptureDevice("mic-3").Message(), "microphone recovery did not leave the listener ready");
  EXPECT_EQ(capture->CaptureDeviceID(), "");
  EXPECT_EQ(svc->CaptureDeviceID(), "mic-3");
  EXPECT_EQ(dynamic_cast<profileRuntimeState*>(runtime.get())->GetState().State, engine::EngineState::kIdle);
}

}  // namespace
}  // namespace ombrel::app
