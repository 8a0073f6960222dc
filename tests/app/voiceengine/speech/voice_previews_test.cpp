// Voice previews: the one cached engine, the generation that makes older requests stale, the
// UI's session numbers, and the personality tests built on them.
#include <gtest/gtest.h>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

using vetest::FakeSpeechEngine;
using TTSResult = base::Result<std::shared_ptr<engine::TTSEngine>>;

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(f_.svc).shell.Attach(&f_.shell);
    auto build = [this](const tts::Voice& v) -> TTSResult {
      std::lock_guard lk(mu_);
      auto e = std::make_shared<FakeSpeechEngine>();
      e->hold = holdNext_;
      holdNext_ = false;
      built_.emplace_back(v.ID, e);
      return std::shared_ptr<engine::TTSEngine>(e);
    };
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createPreviewTTSEngine = [build](const tts::Voice& v) { return build(v); };
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createTTSEngine = [build](const tts::Voice& v) { return build(v); };
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createDraftPreviewTTSEngine = [this, build](const tts::Voice& v,
                                                                 const tts::PiperSynthesisOptions& o) {
      auto e = build(v);
      std::lock_guard lk(mu_);
      built_.back().second->options = o;
      return e;
    };
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createPersonalityPreviewTTSEngine = [this, build](const tts::Voice& v,
                                                                       const std::string& token) {
      tokens_.push_back(token);
      return build(v);
    };
  }
  std::shared_ptr<FakeSpeechEngine> Built(size_t i) {
    std::lock_guard lk(mu_);
    return i < built_.size() ? built_[i].second : nullptr;
  }
  size_t BuiltCount() {
    std::lock_guard lk(mu_);
    return built_.size();
  }
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (const auto& p : f_.shell.Payloads("ombrel:error")) out.push_back(p["source"].get<std::string>() + ": " + p["message"].get<std::string>());
    return out;
  }

  std::mutex mu_;
  bool holdNext_ = false;
  std::vector<std::pair<std::string, std::shared_ptr<FakeSpeechEngine>>> built_;
  std::vector<std::string> tokens_;
  vetest::ServiceFixture f_;
};

TEST_F(PreviewTest, CachedEngineIsReusedPerVoice) {
  ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default"));
  f_.svc.waitForTasks();
  ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default"));
  f_.svc.waitForTasks();
  ASSERT_EQ(BuiltCount(), 1u);
  EXPECT_EQ(Built(0)->starts, 1);
  EXPECT_EQ(Built(0)->Spoken().size(), 2u);
  EXPECT_EQ(Built(0)->Spoken()[0], "System initialized, standing by for commands");

  ASSERT_FALSE(f_.svc.PreviewVoice(tts::kDefaultVoiceID));
  f_.svc.waitForTasks();
  ASSERT_EQ(BuiltCount(), 2u);
  EXPECT_EQ(Built(0)->stops, 1);  // the first engine went before the second was built
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(f_.svc.PreviewVoice("nobody").Message(), "voice not found: nobody");
}

TEST_F(PreviewTest, NewerPreviewInterruptsQuietly) {
  holdNext_ = true;
  ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default"));
  std::shared_ptr<FakeSpeechEngine> first;
  while (!(first = Built(0))) std::this_thread::yield();
  first->WaitSpeaking();
  first->hold = false;  // the second preview plays at once
  ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default"));
  f_.svc.waitForTasks();
  EXPECT_EQ(first->Spoken().size(), 2u);
  EXPECT_GE(first->cancels, 1);
  EXPECT_TRUE(Errors().empty());  // the first one ended by cancellation: no event
}

TEST_F(PreviewTest, SessionNumbersOnlyGrow) {
  ASSERT_FALSE(f_.svc.PreviewVoiceSession(10, "sapi-default", ""));
  f_.svc.waitForTasks();
  ASSERT_FALSE(f_.svc.PreviewVoiceSession(5, "sapi-default", ""));  // stale: ignored
  f_.svc.waitForTasks();
  EXPECT_EQ(Built(0)->Spoken().size(), 1u);

  f_.svc.StopPreviewSession(20);  // a stop ahead of its preview refuses that preview
  EXPECT_EQ(Built(0)->stops, 1);
  ASSERT_FALSE(f_.svc.PreviewVoiceSession(20, "sapi-default", ""));
  f_.svc.waitForTasks();
  EXPECT_EQ(BuiltCount(), 1u);
  ASSERT_FALSE(f_.svc.PreviewVoiceSession(21, "sapi-default", ""));
  f_.svc.waitForTasks();
  ASSERT_EQ(BuiltCount(), 2u);
  EXPECT_EQ(Built(1)->Spoken().size(), 1u);

  const uint64_t before = VoiceEngineServiceTestPeer::previewRequest(f_.svc);
  EXPECT_EQ(f_.svc.PreviewVoiceSession(30, "sapi-default", "xx").Message(), "unsupported response language \"xx\"");
  EXPECT_EQ(VoiceEngineServiceTestPeer::previewRequest(f_.svc), before);  // nothing cancelled
}

TEST_F(PreviewTest, EngineFailureIsReportedOnce) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createPreviewTTSEngine = [](const tts::Voice&) -> TTSResult {
    auto e = std::make_shared<FakeSpeechEngine>();
    e->startErr = base::Error::New("no device");
    return std::shared_ptr<engine::TTSEngine>(e);
  };
  ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default"));
  f_.svc.waitForTasks();
  EXPECT_EQ(Errors(), (std::vector<std::string>{"tts-preview: Voice preview failed: start preview engine: no device"}));
  EXPECT_FALSE(VoiceEngineServiceTestPeer::previewTTS(f_.svc));  // nothing cached: the next preview tries again
}

TEST_F(PreviewTest, DraftPiperSettingsAreNormalised) {
  PiperVoiceOverrideSettings draft{.Enabled = true, .LengthScale = 0, .NoiseScale = 9, .NoiseW = 1, .SentenceSilence = 0.2};
  ASSERT_FALSE(f_.svc.PreviewVoiceWithPiperOverrides(tts::kDefaultVoiceID, draft));
  ASSERT_EQ(BuiltCount(), 1u);
  EXPECT_TRUE(Built(0)->options.Enabled);
  EXPECT_EQ(Built(0)->options.LengthScale, 1.0);
  EXPECT_EQ(Built(0)->options.NoiseScale, 1.5);
  EXPECT_EQ(Built(0)->Spoken().size(), 1u);

  ASSERT_FALSE(f_.svc.PreviewVoiceWithPiperOverrides(tts::kDefaultVoiceID, {}));
  EXPECT_EQ(VoiceEngineServiceTestPeer::previewVoiceID(f_.svc), "voice-preview-draft:piper-amy-medium:");
  EXPECT_FALSE(Built(1)->options.Enabled);
  EXPECT_EQ(f_.svc.PreviewVoiceWithPiperOverrides("sapi-default", draft).Message(),
            "voice settings are only available for Piper voices");
}

TEST_F(PreviewTest, OnboardingDemo) {
  EXPECT_EQ(f_.svc.SpeakOnboardingDemo("  ", tts::kDefaultVoiceID, "").Message(), "onboarding speech text is required");
  EXPECT_EQ(f_.svc.SpeakOnboardingDemo(std::string(16385, 'a'), tts::kDefaultVoiceID, "").Message(),
            "onboarding speech text is too long or invalid");
  EXPECT_EQ(f_.svc.SpeakOnboardingDemo("hi\xff", tts::kDefaultVoiceID, "").Message(),
            "onboarding speech text is too long or invalid");
  EXPECT_TRUE(f_.svc.SpeakOnboardingDemo("hi", "sapi-default", "")) << "the system voice cannot speak here";
  EXPECT_EQ(BuiltCount(), 0u);

  ASSERT_FALSE(f_.svc.SpeakOnboardingDemo(" Welcome ", " " + std::string(tts::kDefaultVoiceID), " speakers "));
  ASSERT_EQ(BuiltCount(), 1u);
  EXPECT_EQ(Built(0)->Spoken(), (std::vector<std::string>{" Welcome "}));
  EXPECT_EQ(Built(0)->devicesWhenSpoken, (std::vector<std::string>{"speakers"}));
  EXPECT_EQ(Built(0)->device, "");  // back on the default output for later previews
}

TEST_F(PreviewTest, PlayTestTTS) {
  EXPECT_EQ(f_.svc.PlayTestTTS("", "   ").Message(), "tts text required");
  ASSERT_FALSE(f_.svc.PlayTestTTS("", "Ready"));
  f_.svc.waitForTasks();
  ASSERT_EQ(BuiltCount(), 1u);
  EXPECT_EQ(Built(0)->Spoken(), (std::vector<std::string>{"Ready"}));
}

// --- Personality tests ---

class PersonalityTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    VoiceEngineServiceTestPeer::personalityTestGateway(f_.svc) =
        [this](const base::Context&, const gateway::TestRequest& r) -> base::Result<gateway::TestResponse> {
      requests_.push_back(r);
      if (onRequest_) onRequest_();
      if (gatewayErr_) return base::Fail(gatewayErr_);
      return gateway::TestResponse{.TTSText = reply_, .RequestID = "r", .PreviewToken = "tok"};
    };
  }
  std::vector<gateway::TestRequest> requests_;
  std::function<void()> onRequest_;
  base::Error gatewayErr_;
  std::string reply_ = "Roger that, pilot.";
};

TEST_F(PersonalityTest, AsksTheGatewayAndSpeaksTheReply) {
  ASSERT_FALSE(f_.svc.TestPersonality("grumpy", "open map", "", "", "Elite", false, "Command"));
  ASSERT_EQ(requests_.size(), 1u);
  const gateway::TestRequest& r = requests_[0];
  EXPECT_EQ(r.Action, "open map");
  EXPECT_EQ(r.InputType, "action");  // only exactly "command" is a command
  EXPECT_EQ(r.VoiceID, tts::kDefaultVoiceID);
  EXPECT_EQ(r.TTSProvider, "piper");
  EXPECT_EQ(r.PersonalityID, "grumpy");
  EXPECT_EQ(r.PersonalityPrompt, "");  // neither store nor game knows it
  EXPECT_EQ(r.GameID, "");
  EXPECT_EQ(r.GameName, "Elite");  // a name without an ID stays so
  EXPECT_EQ(r.SpeechLocale, "en-US");
  EXPECT_EQ(r.ResponseLocale, "en-US");
  ASSERT_EQ(BuiltCount(), 1u);
  EXPECT_EQ(Built(0)->Spoken(), (std::vector<std::string>{"Roger that, pilot."}));
  EXPECT_EQ(tokens_, (std::vector<std::string>{"tok"}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PersonalityTest, GamePersonalityAndDraft) {
  VoiceEngineServiceTestPeer::gamePersonality(f_.svc) =
      [](const std::string& game, const std::string& id) -> std::optional<GamePersonalityPrompt> {
    if (game == "elite" && id == "commander")
      return GamePersonalityPrompt{.Prompt = " Be terse. ", .Description = "terse"};
    return std::nullopt;
  };
  ASSERT_FALSE(f_.svc.TestPersonality("commander", "jump", "sapi-default", "elite", "", true, "command"));
  EXPECT_EQ(requests_.back().PersonalityPrompt, "Be terse.");
  EXPECT_EQ(requests_.back().InputType, "command");
  EXPECT_TRUE(requests_.back().AllowLongerResponses);
  EXPECT_EQ(requests_.back().TTSProvider, "sapi");

  EXPECT_EQ(f_.svc.TestPersonalityDraft("   ", "jump", "", "", "", false, "action").Message(),
            "custom personality prompt is required");
  EXPECT_EQ(requests_.size(), 1u);
  ASSERT_FALSE(f_.svc.TestPersonalityDraft(" Speak like a pirate ", "jump", "", "", "", false, "action"));
  EXPECT_EQ(requests_.back().PersonalityPrompt, "Speak like a pirate");
  EXPECT_EQ(requests_.back().PersonalityID, "");
}

TEST_F(PersonalityTest, EmptyReplyAndGatewayFailure) {
  reply_ = "   ";
  ASSERT_FALSE(f_.svc.TestPersonality("p", "jump", "", "", "", false, "action"));
  EXPECT_EQ(BuiltCount(), 0u);
  gatewayErr_ = base::Error::New("boom");
  ASSERT_FALSE(f_.svc.TestPersonality("p", "jump", "", "", "", false, "action"));
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "personality-test: AI gateway returned an empty personality preview",
                          "personality-test: AI gateway error: personality preview gateway request failed: boom"}));
  EXPECT_EQ(f_.svc.TestPersonalitySession(5, "p", "jump", "", "", "", false, "action", "xx").Message(),
            "unsupported response language \"xx\"");
}

TEST_F(PersonalityTest, SupersededTestSaysNothing) {
  onRequest_ = [this] { ASSERT_FALSE(f_.svc.PreviewVoice("sapi-default")); };  // while the gateway answers
  ASSERT_FALSE(f_.svc.TestPersonality("p", "jump", "", "", "", false, "action"));
  f_.svc.waitForTasks();
  EXPECT_TRUE(tokens_.empty());  // no personality engine was built
  ASSERT_EQ(BuiltCount(), 1u);   // only the voice preview's
  EXPECT_EQ(Built(0)->Spoken(), (std::vector<std::string>{"System initialized, standing by for commands"}));
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace ombrel::app

namespace ombrel::app {
namespace {

// The application's speech factories: previews, test speech and personality tests build through
// the start's speech assembly.
TEST(AssemblySpeechEnginesTest, PreviewsAndPersonalityTestsSpeakWithTheStartsEngines) {
  vetest::ServiceFixture f;
  ASSERT_FALSE(f.svc.startup(&f.shell));
  VoiceEngineServiceTestPeer::personalityTestGateway(f.svc) = [](const base::Context&, const gateway::TestRequest&) {
    return base::Result<gateway::TestResponse>(gateway::TestResponse{.TTSText = "Aye, captain"});
  };
  auto errors = [&] { return f.shell.Payloads("ombrel:error"); };
  // Unwired: the test cannot build its engine and says so.
  ASSERT_FALSE(f.svc.TestPersonality("pirate", "land", "silent", "", "", false, "command"));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0]["message"], "TTS engine error: personality preview TTS engine factory unavailable");

  UseAssemblySpeechEngines(f.svc);
  ASSERT_FALSE(f.svc.TestPersonality("pirate", "land", "silent", "", "", false, "command"));
  EXPECT_EQ(errors().size(), 1u);  // spoken, no new error
  const base::Context bg = base::Context::Background();
  for (auto made : {f.svc.speech().getPreviewEngineForRequest(bg, 0, "silent"),
                    VoiceEngineServiceTestPeer::voicePreviewEngine(f.svc, bg, 0, "silent"),
                    VoiceEngineServiceTestPeer::draftPreviewEngine(f.svc, bg, 0, "silent", {}),
                    VoiceEngineServiceTestPeer::personalityPreviewEngine(f.svc, bg, 0, "silent", "tok")}) {
    ASSERT_TRUE(made) << made.error().Message();
    EXPECT_TRUE(dynamic_cast<tts::SilentEngine*>(made->get()));
  }
  auto fallback = VoiceEngineServiceTestPeer::wiring(f.svc).factories.createFallbackTTSEngine();
  ASSERT_TRUE(fallback) << fallback.error().Message();
  EXPECT_TRUE(dynamic_cast<tts::SAPIEngine*>(fallback->get()));
  // Cache keys follow the assembly's voice settings.
  EXPECT_EQ(f.svc.speech().currentVoiceSettingsSignature("piper-amy-medium"),
            f.svc.engineStart().startSpeechAssembly().voiceSettingsSignature("piper-amy-medium"));
  EXPECT_FALSE(f.svc.speech().currentVoiceSettingsSignature("piper-amy-medium").empty());
}

}  // namespace
}  // namespace ombrel::app
