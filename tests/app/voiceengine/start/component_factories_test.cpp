#include "app/voiceengine/start/component_factories.h"

#include <gtest/gtest.h>

#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "engine/models/model_manager.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "platform/audio/audio_context.h"
#include "platform/input/recording_input_synth.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

struct Recorded {
  std::vector<std::string> files;
  std::string kind;
};

TEST(ComponentFactoriesTest, CaptureNeedsTheSharedAudioContext) {
  ComponentFactories f = DefaultComponentFactories();
  EXPECT_EQ(f.newStartCapture(nullptr).error().Message(), "audio context not initialized");
  auto capture = f.newStartCapture(std::shared_ptr<platform::AudioContext>(
      platform::NewNullAudioContext()));
  ASSERT_TRUE(capture);
  EXPECT_NE(*capture, nullptr);
  EXPECT_NE(f.newStartPTTProvider(), f.newStartPTTProvider()) << "a new provider each time";
}

TEST(ComponentFactoriesTest, ModelFilesAreCheckedBeforeTheRuntimeSeesThem) {
  testing::TempDir dir;
  std::vector<Recorded> seen;
  ModelFileChecks checks;
  checks.validateSileroVADModel = [](const fs::path&) { return base::Error::New("not silero"); };
  checks.ensureRequiredFiles = [&](const fs::path&, const std::vector<std::string>& files,
                                   std::string_view kind) {
    seen.push_back({files, std::string(kind)});
    return base::Error::New(std::string(kind) + " model file missing or invalid: " + files[0]);
  };
  ComponentFactories f = DefaultComponentFactories(checks);
  EXPECT_EQ(f.newStartVAD(dir / "silero_vad.onnx").error().Message(),
            "VAD model validation failed: not silero");

  EXPECT_EQ(f.newStartSTT((dir / "no-such-processor/").string(), "en", false).error().Message(),
            "unsupported STT model directory \"no-such-processor\"");
  EXPECT_TRUE(seen.empty()) << "no file is looked at for an unknown folder";

  EXPECT_EQ(f.newStartKWS(dir / "kws").error().Message(),
            "KWS model file missing or invalid: encoder-epoch-13-avg-2-chunk-16-left-64.onnx");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].files,
            (std::vector<std::string>{"encoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                                      "decoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                                      "joiner-epoch-13-avg-2-chunk-16-left-64.onnx", "tokens.txt",
                                      "en.phone"}));
}

TEST(ComponentFactoriesTest, TheRuntimeChecksNameTheBadFile) {
  testing::TempDir dir;
  ModelFileChecks checks = RuntimeModelFileChecks();
  testing::WriteFile(dir / "tokens.txt", "");
  EXPECT_EQ(checks.ensureRequiredFiles(dir.path(), {"tokens.txt"}, "KWS").Message(),
            "KWS model file missing or invalid: tokens.txt");
  EXPECT_NE(checks.ensureRequiredFiles(dir.path(), {"encoder.onnx"}, "STT")
                .Message()
                .find("STT model corrupt or missing: encoder.onnx — "),
            std::string::npos);
  EXPECT_TRUE(checks.validateSileroVADModel(dir / "tokens.txt"));
}

TEST(ComponentFactoriesTest, SpeechEngineFactory) {
  ComponentFactories f = DefaultComponentFactories();
  EXPECT_EQ(f.newStartTTSEngine(nullptr, nullptr).error().Message(),
            "voice engine service not initialized");
  SpeechAssemblyInputs in;
  in.audio = std::shared_ptr<platform::AudioContext>(platform::NewNullAudioContext());
  SpeechAssembly assembly(std::move(in));
  tts::Voice sapi = *tts::GetVoice("sapi-default");
  auto engine = f.newStartTTSEngine(&assembly, &sapi);
  ASSERT_TRUE(engine);
  EXPECT_NE(dynamic_cast<tts::SAPIEngine*>(engine->get()), nullptr);
  assembly.createTTSEngine = [](const tts::Voice&) { return nullptr; };
  EXPECT_EQ(f.newStartTTSEngine(&assembly, &sapi).error().Message(),
            "create TTS engine returned nil");
}

// A kokoro voice whose files are all there but whose model does not load gives way to the
// system voice instead of stopping the engine's start.
TEST(ComponentFactoriesTest, AKokoroVoiceThatDoesNotLoadGivesWayToTheSystemVoice) {
  testing::TempDir dir;
  const tts::Voice kokoro = *tts::GetVoice("kokoro-af-heart");
  models::ModelManager models(dir / "bundled", dir / "user", CatalogueVoiceLookup());
  const auto folder = models.GetTTSVoiceDir(kokoro.ID);
  std::filesystem::create_directories(folder);
  for (const std::string* f : {&kokoro.ModelFile, &kokoro.TokensFile, &kokoro.VoicesFile}) {
    if (!f->empty()) testing::WriteFile(folder / *f, "x");
  }
  if (!kokoro.DataDir.empty()) std::filesystem::create_directories(folder / kokoro.DataDir);
  SpeechAssemblyInputs in;
  in.audio = std::shared_ptr<platform::AudioContext>(platform::NewNullAudioContext());
  in.models = &models;
  in.checks = ModelFileChecks{};
  SpeechAssembly assembly(std::move(in));
  // An engine whose model does not load, as an on-device voice with damaged files.
  assembly.createTTSEngine = [](const tts::Voice&) {
    auto e = std::make_shared<vetest::FakeSpeechEngine>();
    e->startErr = base::Error::New("failed to create OfflineTts");
    return e;
  };
  ComponentFactories f = DefaultComponentFactories();
  auto engine = f.newStartTTSEngine(&assembly, &kokoro);
  ASSERT_TRUE(engine) << engine.error().Message();
  EXPECT_NE(dynamic_cast<tts::SAPIEngine*>(engine->get()), nullptr);
}

TEST(ComponentFactoriesTest, TheInputChainRefusesTheBuiltInCombinations) {
  auto synth = std::make_shared<platform::RecordingInputSynth>();
  auto chain = NewPolicyInputChain(synth, nullptr);
  EXPECT_EQ(chain->KeyCombo({"super", "r"}).Message(), "blocked keybind: Windows key");
  EXPECT_TRUE(synth->Events().empty());
  EXPECT_FALSE(chain->KeyCombo({"ctrl", "r"}));
  EXPECT_FALSE(synth->Events().empty());
}

}  // namespace
}  // namespace ombrel::app
