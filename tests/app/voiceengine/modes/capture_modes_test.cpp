// The system-chat, onboarding-capture, live-test and game-chat modes: when they start the
// engine, when they stop it again, and what they remember of the profile a live test replaced.
#include <gtest/gtest.h>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/fillers_harness.h"

namespace ombrel::app {
namespace {

using vetest::ProfileBook;
using vetest::ServiceFixture;

class CaptureModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"p0", "p1"}) {
      Profile p;
      p.ID = id;
      book_.Put(p);
    }
    book_.SetActive("p0");
    VoiceEngineServiceTestPeer::profileRecordByIDOrActive(f_.svc) = [this](const std::string& id) {
      return book_.Find(id);
    };
    // The engine start publishes a pipeline running the active profile.
    VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [this](VoiceEngineService& s, bool fallback, const std::string& device) -> base::Error {
      ++starts_;
      lastFallback_ = fallback;
      lastDevice_ = device;
      if (startError_) return startError_;
      auto p = vetest::IdleTestPipeline();
      vetest::RunProfileOn(*p, "p0");
      if (afterStart_) afterStart_(*p);
      VoiceEngineServiceTestPeer::setPipelineLocked(s, p);
      return {};
    };
  }
  void StartEngine() { ASSERT_FALSE(f_.svc.Start()); }
  bool Running() {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    return VoiceEngineServiceTestPeer::runtime(f_.svc).pipeline != nullptr;
  }

  ServiceFixture f_;
  ProfileBook book_;
  int starts_ = 0;
  bool lastFallback_ = false;
  std::string lastDevice_ = "unset";
  base::Error startError_;
  std::function<void(engine::Pipeline&)> afterStart_;
};

TEST_F(CaptureModesTest, LiveTestRefusalsLeaveAnIdleEngineIdle) {
  EXPECT_EQ(f_.svc.StartLiveCommandTest("p1", "  ").Message(), "test session token required");
  EXPECT_EQ(starts_, 0);

  EXPECT_EQ(f_.svc.StartLiveCommandTest("nope", "tok").Message(), "profile not found: nope");
  EXPECT_EQ(starts_, 1);
  EXPECT_FALSE(Running());
  book_.SetActive("");
  EXPECT_EQ(f_.svc.StartLiveCommandTest("", "tok").Message(), "no profile selected");
  EXPECT_FALSE(Running());

  startError_ = base::Error::New("no microphone");
  EXPECT_EQ(f_.svc.StartLiveCommandTest("p1", "tok").Message(),
            "pipeline not running and auto-start failed: no microphone");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestAutoStarted);
}

TEST_F(CaptureModesTest, ALiveTestOnAnIdleEngineStopsItAtTheEnd) {
  ASSERT_FALSE(f_.svc.StartLiveCommandTest("p1", "tok"));
  EXPECT_TRUE(Running());
  EXPECT_TRUE(lastFallback_);
  EXPECT_EQ(lastDevice_, "");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestAutoStarted);
  EXPECT_TRUE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestProfileOverridden);
  EXPECT_EQ(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestPrevProfileID, "p0");
  ASSERT_FALSE(f_.svc.StopLiveCommandTest());
  EXPECT_FALSE(Running());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestAutoStarted || VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestProfileOverridden);
  EXPECT_EQ(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestPrevProfileID, "");
}

TEST_F(CaptureModesTest, ALiveTestOnARunningEngineKeepsItRunning) {
  StartEngine();
  // The active profile under test: nothing to remember.
  ASSERT_FALSE(f_.svc.StartLiveCommandTest("", "tok"));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestProfileOverridden);
  ASSERT_FALSE(f_.svc.StopLiveCommandTest());
  EXPECT_TRUE(Running());

  // Another profile: the running one is remembered, and a second start keeps the first memory.
  ASSERT_FALSE(f_.svc.StartLiveCommandTest("p1", "tok"));
  ASSERT_FALSE(f_.svc.StartLiveCommandTest("p0", "tok"));
  EXPECT_EQ(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestPrevProfileID, "p0");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestAutoStarted);
  // The remembered profile was deleted meanwhile: the stop still ends the test.
  book_.Remove("p0");
  ASSERT_FALSE(f_.svc.StopLiveCommandTest());
  EXPECT_TRUE(Running());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestProfileOverridden);
  EXPECT_EQ(VoiceEngineServiceTestPeer::captureModes(f_.svc).liveTestPrevProfileID, "");
  EXPECT_EQ(starts_, 1);
}

TEST_F(CaptureModesTest, OnboardingCaptureStopsOnlyAnEngineItStarted) {
  ASSERT_FALSE(f_.svc.PrepareOnboardingCapture(" mic-2 "));
  EXPECT_EQ(lastDevice_, "mic-2");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::captureModes(f_.svc).onboardingCaptureAutoStarted);
  ASSERT_FALSE(f_.svc.StopOnboardingCapture());
  EXPECT_TRUE(Running());
  ASSERT_FALSE(f_.svc.CancelOnboardingCapture());
  EXPECT_FALSE(Running());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).onboardingCaptureAutoStarted);

  // On a running engine the cancel leaves it running.
  StartEngine();
  ASSERT_FALSE(f_.svc.PrepareOnboardingCapture(""));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).onboardingCaptureAutoStarted);
  ASSERT_FALSE(f_.svc.CancelOnboardingCapture());
  EXPECT_TRUE(Running());
}

TEST_F(CaptureModesTest, AFailedOnboardingStepStopsTheEngineItStarted) {
  // A capture already under way in the freshly started pipeline refuses the next one.
  afterStart_ = [](engine::Pipeline& p) { ASSERT_FALSE(p.BeginOnboardingCapture()); };
  EXPECT_EQ(f_.svc.PrepareOnboardingCapture("").Message(),
            "prepare onboarding capture gate: onboarding voice capture is already active");
  EXPECT_FALSE(Running());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::captureModes(f_.svc).onboardingCaptureAutoStarted);
  EXPECT_EQ(f_.svc.StartOnboardingCapture("").Message(), "onboarding voice capture is already active");
  EXPECT_FALSE(Running());

  // On an engine that was already running, a refusal leaves it running.
  StartEngine();
  EXPECT_EQ(f_.svc.StartOnboardingCapture("").Message(), "onboarding voice capture is already active");
  EXPECT_TRUE(Running());
  ASSERT_FALSE(f_.svc.Stop());

  afterStart_ = nullptr;
  startError_ = base::Error::New("no models");
  EXPECT_EQ(f_.svc.PrepareOnboardingCapture("").Message(), "prepare local onboarding speech recognition: no models");
  EXPECT_EQ(f_.svc.StartOnboardingCapture("").Message(), "start local onboarding speech recognition: no models");
  EXPECT_FALSE(Running());
}

TEST_F(CaptureModesTest, ChatsAndTheEngine) {
  auto [accepted, err] = f_.svc.SendGameChatMessage("land", "p0", "s1");
  EXPECT_FALSE(accepted);
  EXPECT_EQ(err.Message(), "voice engine not running");
  EXPECT_EQ(starts_, 0);
  EXPECT_FALSE(f_.svc.CancelSystemChatCapture());
  EXPECT_EQ(starts_, 0);

  // A system-chat message starts the engine, which keeps running whatever the reply.
  static_cast<void>(f_.svc.SendSystemChatMessage("what can you do"));
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(Running());
  static_cast<void>(f_.svc.BeginSystemChatCapture());
  EXPECT_FALSE(f_.svc.CancelSystemChatCapture());
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(Running());
}

}  // namespace
}  // namespace ombrel::app
