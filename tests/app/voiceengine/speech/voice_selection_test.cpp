// Voice selection, and mute: a muted engine stays off whatever else tries to start it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

class VoiceSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(f_.svc).modelManager = std::make_shared<models::ModelManager>(f_.dir.path() / "bundled", f_.dir.path() / "user",
                                                                 CatalogueVoiceLookup());
    VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = vetest::PublishBare;
    VoiceEngineServiceTestPeer::replacePipelineVoice(f_.svc) = [this](const tts::Voice& v) {
      replaced_.push_back(v.ID);
      return base::Error();
    };
  }
  bool Running() { return f_.svc.profiles().currentPipeline() != nullptr; }
  std::vector<std::string> replaced_;
  vetest::ServiceFixture f_;
};

TEST_F(VoiceSelectionTest, SetVoiceChecksTheVoiceAndSwapsOnlyWhileRunning) {
  EXPECT_EQ(f_.svc.SetVoice("nobody").Message(), "voice not found: nobody");
  base::Error err = f_.svc.SetVoice(tts::kDefaultVoiceID);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("voice model missing: [tts/piper-amy-medium/")) << err.Message();
  EXPECT_TRUE(err.Message().ends_with("]"));
  for (const char* id : {"sapi-default", "silent", "tone-only"}) EXPECT_FALSE(f_.svc.SetVoice(id)) << id;
  EXPECT_TRUE(replaced_.empty());  // idle: nothing is built

  ASSERT_FALSE(f_.svc.Start());
  ASSERT_FALSE(f_.svc.SetVoice("sapi-default"));
  EXPECT_EQ(replaced_, (std::vector<std::string>{"sapi-default"}));
}

TEST_F(VoiceSelectionTest, MuteHoldsUntilUnmute) {
  EXPECT_FALSE(f_.svc.IsMuted());
  ASSERT_FALSE(f_.svc.Start());
  ASSERT_FALSE(f_.svc.Mute());
  EXPECT_TRUE(f_.svc.IsMuted());
  EXPECT_FALSE(Running());

  // A profile activation starts the listener: the profile applies, the engine stays off.
  EXPECT_FALSE(f_.svc.startProfileListener());
  EXPECT_FALSE(Running());
  // Any other start is refused while muted.
  EXPECT_EQ(f_.svc.Start().Message(), "voice engine is muted");
  EXPECT_FALSE(f_.svc.ensurePipeline());
  EXPECT_TRUE(f_.svc.IsMuted());

  ASSERT_FALSE(f_.svc.Unmute());
  EXPECT_FALSE(f_.svc.IsMuted());
  EXPECT_TRUE(Running());
  // Unmuting an engine that is not muted succeeds with nothing to do.
  EXPECT_FALSE(f_.svc.Unmute());
  EXPECT_TRUE(Running());
  EXPECT_FALSE(f_.svc.IsMuted());
  EXPECT_EQ(f_.svc.Start().Message(), "pipeline already running") << "a plain start still says so";

  // Unmutes and mutes from two threads: every unmute succeeds, whatever the order.
  std::atomic<int> failures = 0;
  std::thread muter([&] {
    for (int i = 0; i < 20; ++i) (void)f_.svc.Mute();
  });
  for (int i = 0; i < 20; ++i) {
    if (base::Error err = f_.svc.Unmute()) {
      ++failures;
      ADD_FAILURE() << err.Message();
    }
  }
  muter.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace ombrel::app
