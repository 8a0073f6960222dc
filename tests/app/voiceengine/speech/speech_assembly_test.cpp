#include "app/voiceengine/speech/speech_assembly.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings/settings_service.h"
#include "app/voiceengine/speech/cloud_speech_engine.h"
#include "engine/models/model_manager.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/tts/engines/openrouter_engine.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/engines/sherpa_engine.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "platform/audio/audio_context.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Answers speech generation with four bytes of silence and the policy it is told to.
class FakeGateway final : public gateway::Client {
 public:
  std::vector<gateway::TTSGenerateRequest> requests;
  std::string replyPolicy;
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(
      const base::Context&, const gateway::TTSGenerateRequest& req) override {
    requests.push_back(req);
    gateway::TTSAudioResponse r;
    r.Audio = "AAAAAA==";
    r.SampleRate = 16000;
    r.OutputPolicyID = replyPolicy;
    return r;
  }
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context&,
                                                  const gateway::ResolveRequest&) override {
    return base::Failf("unused");
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                  const gateway::SystemRequest&) override {
    return base::Failf("unused");
  }
  base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override {
    return {};
  }
};

tts::Voice Voice(const std::string& id) {
  std::optional<tts::Voice> v = tts::GetVoice(id);
  EXPECT_TRUE(v) << id;
  return v ? *v : tts::Voice{};
}

std::shared_ptr<platform::AudioContext> NullAudio() {
  return std::shared_ptr<platform::AudioContext>(platform::NewNullAudioContext());
}

struct Fixture {
  testing::TempDir dir;
  SettingsService settings;
  models::ModelManager models{dir / "bundled", dir / "user", CatalogueVoiceLookup()};
  std::shared_ptr<FakeGateway> gateway = std::make_shared<FakeGateway>();
  std::optional<CloudSpeechPolicy> policy;
  fs::path piper;  // what the Piper lookup finds

  Fixture() { settings.startup(base::Context::Background(), dir / "config"); }

  SpeechAssemblyInputs Inputs() {
    SpeechAssemblyInputs in;
    in.audio = NullAudio();
    in.models = &models;
    in.settings = &settings;
    in.gatewayClient = [this] { return gateway; };
    in.pipelinePolicy = [this] { return policy; };
    in.responseLocale = [] { return "fr-CA"; };
    in.piperExe = [this](const fs::path&) { return piper; };
    return in;
  }
};

template <typename T>
bool Is(const std::shared_ptr<engine::TTSEngine>& e) {
  return dynamic_cast<T*>(e.get()) != nullptr;
}

TEST(SpeechAssemblyTest, TheVoiceKindPicksTheEngine) {
  Fixture f;
  SpeechAssembly a(f.Inputs());
  tts::Voice unknown;
  unknown.Engine = "";
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.buildTTSEngineWithOptions(Voice("sapi-default"), {})));
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.buildTTSEngineWithOptions(unknown, {})));
  unknown.Engine = "espeak";
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.buildTTSEngineWithOptions(unknown, {})));
  EXPECT_TRUE(Is<tts::ToneEngine>(a.buildTTSEngineWithOptions(Voice("tone-only"), {})));
  auto silent = a.buildTTSEngineWithOptions(Voice("silent"), {});
  EXPECT_TRUE(Is<tts::SilentEngine>(silent));
  EXPECT_EQ(silent, a.buildTTSEngineWithOptions(Voice("silent"), {})) << "one shared instance";
  EXPECT_TRUE(Is<tts::SherpaTTS>(a.buildTTSEngineWithOptions(Voice("kokoro-af-heart"), {})));
  auto cloud = a.buildTTSEngineWithOptions(Voice("ombrel-iris"), {});
  EXPECT_TRUE(Is<speechLocaleCloudTTSEngine>(cloud));
  EXPECT_FALSE(Is<engine::PlaybackStartingTTSEngine>(cloud));
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.createFallbackTTSEngine()));
}

TEST(SpeechAssemblyTest, PiperNeedsItsProgramAndAUsableSpeaker) {
  Fixture f;
  SpeechAssembly a(f.Inputs());
  tts::Voice amy = Voice("piper-amy-medium");
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.buildTTSEngineWithOptions(amy, {}))) << "no program";
  f.piper = f.dir / "piper";
  testing::WriteFile(f.piper, "#!/bin/sh\n");
  EXPECT_TRUE(Is<tts::SAPIEngine>(a.buildTTSEngineWithOptions(amy, {}))) << "a program that may not be run";
  fs::permissions(f.piper, fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_TRUE(Is<tts::PiperCLI>(a.buildTTSEngineWithOptions(amy, {})));
  amy.SpeakerID = 256;
  EXPECT_EQ(a.buildTTSEngineWithOptions(amy, {}), nullptr);
}

// A Piper program in the working folder's development location is never run.
TEST(SpeechAssemblyTest, PiperIsNotTakenFromTheWorkingFolder) {
  Fixture f;
  SpeechAssemblyInputs in = f.Inputs();
  in.piperExe = tts::resolvePiperExePath;  // the product's lookup
  in.models = nullptr;                      // no voice folder either
  SpeechAssembly a(std::move(in));
  for (const char* planted : {"build/bin/piper/piper", "build/bin/piper/piper.exe",
                              "piper/piper", "piper.exe"}) {
    fs::create_directories((f.dir / "cwd" / planted).parent_path());
    testing::WriteFile(f.dir / "cwd" / planted, "#!/bin/sh\n");
    fs::permissions(f.dir / "cwd" / planted, fs::perms::owner_all);
  }
  const fs::path previous = fs::current_path();
  fs::current_path(f.dir / "cwd");
  auto engine = a.buildTTSEngineWithOptions(Voice("piper-amy-medium"), {});
  fs::current_path(previous);
  EXPECT_TRUE(Is<tts::SAPIEngine>(engine));

  // A program whose path did not resolve has no root of its own: a relative one is never
  // searched, so a voice folder below the working folder is neither found nor run.
  models::ModelManager rootless(fs::path("models"), f.dir / "user", CatalogueVoiceLookup());
  SpeechAssemblyInputs without_root = f.Inputs();
  without_root.piperExe = tts::resolvePiperExePath;
  without_root.models = &rootless;
  SpeechAssembly b(std::move(without_root));
  const fs::path planted = f.dir / "cwd/models/tts/piper-amy-medium";
  for (const char* file : {"piper", "en_US-amy-medium.onnx", "en_US-amy-medium.onnx.json"}) {
    fs::create_directories(planted);
    testing::WriteFile(planted / file, "#!/bin/sh\n");
    fs::permissions(planted / file, fs::perms::owner_all);
  }
  fs::current_path(f.dir / "cwd");
  EXPECT_TRUE(rootless.GetTTSVoiceDir("piper-amy-medium").is_absolute());
  EXPECT_EQ(tts::resolvePiperExePath("models/tts/piper-amy-medium"), fs::path());
  auto rootless_engine = b.buildTTSEngineWithOptions(Voice("piper-amy-medium"), {});
  fs::current_path(previous);
  EXPECT_TRUE(Is<tts::SAPIEngine>(rootless_engine));
}

TEST(SpeechAssemblyTest, SignatureOfAPiperVoiceAtSpeedOne) {
  Fixture f;
  SpeechAssembly a(f.Inputs());
  const tts::Voice amy = Voice("piper-amy-medium");
  const std::string implementation = tts::VoiceImplementationSignature(&amy);
  ASSERT_FALSE(implementation.empty());
  EXPECT_EQ(a.voiceSettingsSignature("piper-amy-medium"), implementation) << "no override";
  ASSERT_TRUE(f.settings.UpdatePiperVoiceOverride("piper-amy-medium", true, 1.0, 0.667, 0.8, 0.2));
  EXPECT_EQ(a.piperVoiceSettingsSignature("piper-amy-medium"), "piper:1.000:0.667:0.800:0.200");
  EXPECT_EQ(a.voiceSettingsSignature("piper-amy-medium"),
            implementation + "|piper:1.000:0.667:0.800:0.200");
  tts::PiperSynthesisOptions o = a.currentPiperSynthesisOptions("piper-amy-medium");
  EXPECT_TRUE(o.Enabled);
  EXPECT_DOUBLE_EQ(o.NoiseW, 0.8);
  ASSERT_TRUE(f.settings.UpdatePiperVoiceOverride("piper-amy-medium", false, 1.5, 0, 0, 0));
  EXPECT_EQ(a.voiceSettingsSignature("piper-amy-medium"), implementation);
  EXPECT_FALSE(a.currentPiperSynthesisOptions("piper-amy-medium").Enabled);

  EXPECT_EQ(a.voiceSettingsSignature("sapi-default"), "");
  EXPECT_EQ(a.voiceSettingsSignature("no-such-voice"), "");
  EXPECT_EQ(piperVoiceSettingsSignature({true, 1, 0, 0, 0}), "piper:1.000:0.000:0.000:0.000");
  EXPECT_EQ(piperVoiceSettingsSignature({false, 1, 0, 0, 0}), "");
}

TEST(SpeechAssemblyTest, PreviewOverridesAreBoundedAndOnlyForPiperVoices) {
  tts::PiperSynthesisOptions o =
      normalizePiperVoiceOverride("piper-amy-medium", {true, 9, -1, 2.5, 7});
  EXPECT_TRUE(o.Enabled);
  EXPECT_EQ(piperVoiceSettingsSignature(o), "piper:2.000:0.000:2.000:5.000");
  EXPECT_FALSE(normalizePiperVoiceOverride("sapi-default", {true, 1, 1, 1, 1}).Enabled);
}

TEST(SpeechAssemblyTest, StartTimeVoiceChecks) {
  Fixture f;
  SpeechAssembly a(f.Inputs());
  EXPECT_EQ(validateStartTTSVoice(nullptr, nullptr).Message(),
            "voice engine service not initialized");
  EXPECT_EQ(validateStartTTSVoice(&a, nullptr).Message(), "voice not configured");
  for (const char* id : {"sapi-default", "silent", "tone-only", "ombrel-iris"}) {
    tts::Voice v = Voice(id);
    EXPECT_FALSE(validateStartTTSVoice(&a, &v)) << id;
  }
  tts::Voice amy = Voice("piper-amy-medium");
  EXPECT_EQ(validateStartTTSVoice(&a, &amy).Message(),
            "TTS model corrupt or missing: en_US-amy-medium.onnx — model file \"" +
                (f.models.GetTTSVoiceDir("piper-amy-medium") / "en_US-amy-medium.onnx").string() +
                "\": no such file");

  SpeechAssemblyInputs none = f.Inputs();
  none.audio = nullptr;
  SpeechAssembly quiet(std::move(none));
  tts::Voice cloud = Voice("ombrel-iris");
  EXPECT_EQ(validateStartTTSVoice(&quiet, &cloud).Message(), "TTS audio context not initialized");
  EXPECT_EQ(quiet.ensureLocalTTSVoiceReady(&amy).Message(), "TTS audio context not initialized");
}

TEST(SpeechAssemblyTest, LocalVoiceFiles) {
  Fixture f;
  std::vector<std::vector<std::string>> checked;
  SpeechAssemblyInputs in = f.Inputs();
  in.checks.ensureRequiredFiles = [&](const fs::path&, const std::vector<std::string>& files,
                                      std::string_view kind) {
    EXPECT_EQ(kind, "TTS");
    checked.push_back(files);
    return base::Error();
  };
  SpeechAssembly a(std::move(in));
  tts::Voice v;
  v.ID = "mine";
  v.Engine = "piper";
  EXPECT_EQ(a.ensureLocalTTSVoiceReady(&v).Message(), "voice \"mine\" model file is required");
  v.ModelFile = "m.onnx";
  v.TokensFile = "tokens.txt";
  v.VoicesFile = "voices.bin";  // checked, as the voice list checks it
  v.DataDir = "espeak-ng-data";
  const fs::path folder = f.models.GetTTSVoiceDir("mine");
  testing::WriteFile(folder / "espeak-ng-data", "a file, not a folder");
  EXPECT_EQ(a.ensureLocalTTSVoiceReady(&v).Message(),
            "TTS model directory missing or invalid: espeak-ng-data");
  EXPECT_EQ(checked.back(), (std::vector<std::string>{"m.onnx", "tokens.txt", "voices.bin"}));
  fs::remove(folder / "espeak-ng-data");
  fs::create_directories(folder / "espeak-ng-data");
  EXPECT_FALSE(a.ensureLocalTTSVoiceReady(&v));
  v.ID = "";
  EXPECT_EQ(a.ensureLocalTTSVoiceReady(&v).Message(), "voice ID is required");

  SpeechAssemblyInputs without = f.Inputs();
  without.models = nullptr;
  EXPECT_EQ(SpeechAssembly(std::move(without)).ensureLocalTTSVoiceReady(&v).Message(),
            "model manager not initialized");
}

TEST(SpeechAssemblyTest, LocalFallbackVoiceIsTheDefaultVoice) {
  std::optional<tts::Voice> v = localFallbackVoice();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ID, "piper-amy-medium");
}

base::Result<engine::SynthesizedAudio> Synthesize(const std::shared_ptr<engine::TTSEngine>& e,
                                                  const std::string& locale = "") {
  if (locale.empty()) {
    return dynamic_cast<engine::ContextTTSSynthesizer&>(*e).SynthesizeContext(
        base::Context::Background(), "hello", "ombrel-iris");
  }
  return dynamic_cast<engine::ContextLocalizedTTSSynthesizer&>(*e).SynthesizeContextForLocale(
      base::Context::Background(), "hello", "ombrel-iris", locale);
}

TEST(SpeechAssemblyTest, CloudSynthesisIsFencedByThePipelinesOutputPolicy) {
  Fixture f;
  SpeechAssembly a(f.Inputs());
  auto engine = a.buildTTSEngineWithOptions(Voice("ombrel-iris"), {});

  // No pipeline: no policy captured, the profile's response locale as a catalogue locale.
  ASSERT_TRUE(Synthesize(engine));
  EXPECT_EQ(f.gateway->requests.back().ResponseLocale, "fr-FR");
  EXPECT_EQ(f.gateway->requests.back().OutputPolicyID, "");

  CloudSpeechPolicy policy;
  policy.snapshot.OutputPolicyID = "out-1";
  f.policy = policy;
  EXPECT_THAT(Synthesize(engine).error().Message(), HasSubstr("cloud TTS output policy unavailable"));
  f.policy->snapshot.GameID = "elite";
  f.policy->content.Bindings = {{"gear", "{}"}};
  f.gateway->replyPolicy = "out-2";
  EXPECT_THAT(Synthesize(engine).error().Message(), HasSubstr("cloud TTS output policy changed"));
  f.gateway->replyPolicy = "out-1";
  ASSERT_TRUE(Synthesize(engine, "de"));
  const gateway::TTSGenerateRequest& sent = f.gateway->requests.back();
  EXPECT_EQ(sent.GameID, "elite");
  EXPECT_EQ(sent.OutputPolicyID, "out-1");
  EXPECT_EQ(sent.ResponseLocale, "de-DE");
  EXPECT_EQ(sent.Bindings.size(), 1u);
  EXPECT_FALSE(sent.Preview);

  // A preview carries its token and no policy or game context.
  auto preview = a.createPersonalityPreviewTTSEngine(Voice("ombrel-iris"), "tok");
  f.gateway->replyPolicy = "anything";
  ASSERT_TRUE(Synthesize(preview));
  EXPECT_TRUE(f.gateway->requests.back().Preview);
  EXPECT_EQ(f.gateway->requests.back().PreviewToken, "tok");
  EXPECT_EQ(f.gateway->requests.back().GameID, "");
  EXPECT_TRUE(f.gateway->requests.back().Bindings.empty());

  f.gateway = nullptr;
  EXPECT_THAT(Synthesize(preview).error().Message(), HasSubstr("gateway client not initialized"));
  // Under the lease without an account service nothing is synthesised.
  auto lease = a.buildTTSEngineWithOptions(Voice("ombrel-iris"), {.authorityLease = true});
  EXPECT_THAT(Synthesize(lease).error().Message(), HasSubstr("authority lease gateway not initialized"));
  EXPECT_EQ(newAuthorityLeaseTTSGateway("http://127.0.0.1:1", nullptr), nullptr);
}

}  // namespace
}  // namespace ombrel::app
