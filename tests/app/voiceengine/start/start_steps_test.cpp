// The engine start's protected steps, hooks, variant synthesis and the focus-capture speech
// adapter.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/pipeline_tts_adapter.h"
#include "app/voiceengine/voice_engine_harness.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

class StartStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::wiring(f_.svc).writeCrashReport = [this](crashlog::CrashReport r) -> base::Result<fs::path> {
      reports_.push_back(r);
      return crashlog::WriteReport(r, f_.dir.path() / "config");
    };
  }
  std::vector<crashlog::CrashReport> reports_;
  vetest::ServiceFixture f_;
};

TEST_F(StartStepsTest, FaultingRecogniserFactoryIsReportedByName) {
  ComponentFactories factories;
  factories.newStartSTT = [](const std::string&, const std::string&, bool)
      -> base::Result<std::shared_ptr<engine::STTEngine>> { throw std::runtime_error("model exploded"); };
  factories.newStartKWS = [](const fs::path&) -> base::Result<std::shared_ptr<engine::KeywordSpotter>> {
    return base::Failf("no spotter");
  };
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [&](VoiceEngineService& s, bool,
                                                                 const std::string&) -> base::Error {
    if (auto kws = VoiceEngineServiceTestPeer::startCreateKWS(s, factories, "/none"); !kws) {
      EXPECT_EQ(kws.error().Message(), "no spotter");  // an error value passes unchanged
      EXPECT_EQ(VoiceEngineServiceTestPeer::startPanicOperation(s), "voice-engine-start/create-kws");
    }
    auto stt = VoiceEngineServiceTestPeer::startCreateSTT(s, factories, "/models/stt/x", "en", "voice-engine-start/create-stt");
    return stt ? base::Error() : stt.error();
  };
  EXPECT_THROW(static_cast<void>(f_.svc.Start()), std::runtime_error);  // the fault goes on
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].operation, "voice-engine-start/create-stt");
  bool found = false;
  for (const auto& e : fs::directory_iterator(f_.dir.path() / "config")) {
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    found = found || text.find("operation: voice-engine-start/create-stt\n") != std::string::npos;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(f_.svc.profiles().currentPipeline());
}

TEST_F(StartStepsTest, VariantSynthesisRefusesStaleSignatures) {
  std::string signature = "v1";
  VoiceEngineServiceTestPeer::voiceSettingsSignature(f_.svc) = [&](const std::string&) { return signature; };
  auto engine = std::make_shared<vetest::FakeSpeechEngine>();
  VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createTTSEngine = [&](const tts::Voice&) {
    signature = "v2";  // the user changed the voice while its engine was built
    return base::Result<std::shared_ptr<engine::TTSEngine>>(engine);
  };
  const base::Context bg = base::Context::Background();
  EXPECT_EQ(VoiceEngineServiceTestPeer::synthesizeVariant(f_.svc, bg, "hi", "sapi-default", "v0", "en-US").error().Message(),
            "stale voice settings signature");
  EXPECT_EQ(VoiceEngineServiceTestPeer::synthesizeVariant(f_.svc, bg, "hi", "sapi-default", "v1", "en-US").error().Message(),
            "stale voice settings signature");
  EXPECT_TRUE(engine->Spoken().empty());
  // The fake offers no synthesis at all.
  EXPECT_EQ(VoiceEngineServiceTestPeer::synthesizeVariant(f_.svc, bg, "hi", "sapi-default", "v2", "en-US").error().Message(),
            "engine does not support cancellable synthesis");
}

TEST_F(StartStepsTest, HooksWithoutPipelineOrApp) {
  VoiceEngineServiceTestPeer::showAppHook(f_.svc);  // no App: nothing
  VoiceEngineServiceTestPeer::focusPressHook(f_.svc);
  EXPECT_EQ(VoiceEngineServiceTestPeer::visionProfileIDHook(f_.svc), "");
  EXPECT_EQ(VoiceEngineServiceTestPeer::visionGameIDHook(f_.svc), "");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::variantRefresherIdle(f_.svc));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::variantRefresherOnline(f_.svc));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::variantRefresherAllowed(f_.svc));
  VoiceEngineServiceTestPeer::runtimeActivationLocked(f_.svc, "processor-c", "xx", std::nullopt);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f_.svc).activeSTTModel, "processor-c");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f_.svc).activeSTTLanguage, "en");
}

TEST_F(StartStepsTest, AdapterSpeaksThroughTheActiveEngineWhileStopped) {
  auto engine = std::make_shared<vetest::FakeSpeechEngine>();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setActiveTTSLocked(engine, "sapi-default");
  }
  pipelineTTSAdapter adapter(&f_.svc);
  ASSERT_FALSE(adapter.SpeakResponse("target locked"));
  EXPECT_EQ(engine->Spoken(), (std::vector<std::string>{"target locked"}));
  EXPECT_FALSE(adapter.Cancel());
  EXPECT_FALSE(pipelineTTSAdapter(nullptr).Speak("x"));
}

}  // namespace
}  // namespace ombrel::app
