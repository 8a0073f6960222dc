// The voice engine service as the App's profile runtime: the live microphone of an idle engine.
#include <gtest/gtest.h>

#include "app/shell/voice_engine_runtime.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

TEST(VoiceEngineRuntimeTest, AnIdleEngineIsStartedOnTheMicrophoneAndStoppedWhenItDoesNotListen) {
  auto svc = std::make_shared<VoiceEngineService>();
  std::vector<std::string> overrides;
  base::Error startResult = base::Error::New("boom");
  svc->startSequence = [&](VoiceEngineService&, bool, const std::string& device) -> base::Error {
    overrides.push_back(device);
    return startResult;
  };
  std::shared_ptr<profileRuntime> runtime = NewVoiceEngineProfileRuntime(svc);
  auto* capture = dynamic_cast<profileRuntimeCapture*>(runtime.get());
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(dynamic_cast<profileRuntimeListener*>(runtime.get()), nullptr);

  EXPECT_EQ(capture->SetCaptureDevice("  ").Message(), "microphone device is required");
  EXPECT_TRUE(overrides.empty());
  EXPECT_EQ(capture->SetCaptureDevice(" mic-2 ").Message(), "recover voice listener with selected microphone: boom");
  EXPECT_EQ(overrides, std::vector<std::string>{"mic-2"});

  // A start that leaves no listening engine is not a microphone change.
  startResult = {};
  EXPECT_EQ(capture->SetCaptureDevice("mic-2").Message(), "microphone recovery did not leave the listener ready");
  EXPECT_EQ(capture->CaptureDeviceID(), "");
  EXPECT_EQ(dynamic_cast<profileRuntimeState*>(runtime.get())->GetState().State, engine::EngineState::kIdle);
}

}  // namespace
}  // namespace ombrel::app
