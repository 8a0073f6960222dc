// The on-device engine: its configuration and language reloads against a scripted model, and
// the speech runtime itself with a synthetic Piper voice made at test time
// (tools/testmodels/make_voice.py: ceil(64 x length scale) samples per phoneme).
#include "engine/tts/engines/sherpa_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/concurrency/channel.h"
#include "engine/tts/sound/wav.h"
#include "recording_audio.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::ElementsAre;

VoiceConfig Kokoro() {
  VoiceConfig v;
  v.ID = "kokoro-ef-dora";
  v.Engine = "kokoro";
  v.ModelFile = "model.onnx";
  v.TokensFile = "tokens.txt";
  v.DataDir = "espeak-ng-data";
  v.VoicesFile = "voices.bin";
  v.Language = "es";
  v.SpeakerID = 28;
  return v;
}

// Generates a fixed run of chunks; records every load.
struct Script {
  std::vector<std::string> loads;
  std::vector<std::string> generated;
  bool fail_next_load = false;
  base::Error runtime_error{};  // what the next generation fails with
  int chunks = 3;
  std::function<void(int)> on_chunk;
};

SherpaModelLoader ScriptedLoader(Script& s) {
  struct Model final : SherpaVoiceModel {
    Script& s;
    explicit Model(Script& script) : s(script) {}
    sherpa::GeneratedSpeech Generate(const std::string& text, int32_t speaker, float speed,
                                     const sherpa::SpeechChunkCallback& cb) override {
      s.generated.push_back(text + "|" + std::to_string(speaker) + "|" + std::to_string(speed));
      sherpa::GeneratedSpeech out{{}, 24000};
      if (s.runtime_error) {
        out.error = std::exchange(s.runtime_error, base::Error());
        return out;
      }
      for (int i = 0; i < s.chunks; ++i) {
        const std::vector<float> chunk(100, 0.5f);
        if (s.on_chunk) s.on_chunk(i);
        if (!cb(chunk)) return {};
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.end());
      }
      return out;
    }
  };
  return [&s](const sherpa::OfflineTtsSpec& spec)
             -> base::Result<std::unique_ptr<SherpaVoiceModel>> {
    s.loads.push_back(spec.family + ":" + spec.lang);
    if (std::exchange(s.fail_next_load, false)) return base::Failf("failed to create OfflineTts");
    return std::unique_ptr<SherpaVoiceModel>(new Model(s));
  };
}

TEST(SherpaConfigTest, KokoroLanguages) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"", "en-us"},  {"EN", "en-us"},  {"en-GB", "en-us"}, {"fr-FR", "fr-fr"}, {"pt-BR", "pt-br"},
      {"pt_PT", "pt-br"}, {"de-DE", "de"}, {"es", "es"}, {"it-IT", "it"}, {" ja-JP ", "ja"}};
  for (const auto& [in, want] : table) EXPECT_EQ(kokoroNativeLocale(in), want) << in;
}

TEST(SherpaConfigTest, FilesAreJoinedToTheVoiceFolderPerFamily) {
  auto k = offlineConfig("/models/tts/kokoro", Kokoro(), "es");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->family, "kokoro");
  EXPECT_EQ(k->model, "/models/tts/kokoro/model.onnx");
  EXPECT_EQ(k->voices, "/models/tts/kokoro/voices.bin");
  EXPECT_EQ(k->data_dir, "/models/tts/kokoro/espeak-ng-data");
  EXPECT_EQ(k->lexicon, "");  // not set: left unset
  EXPECT_EQ(k->lang, "es");
  EXPECT_GE(k->num_threads, 2);

  VoiceConfig piper;
  piper.Engine = "piper";
  piper.ModelFile = "en_US-amy-medium.onnx";
  piper.TokensFile = "tokens.txt";
  auto p = offlineConfig("/v", piper, "ignored");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->family, "vits");
  EXPECT_EQ(p->data_dir, "");
  EXPECT_EQ(p->lang, "");

  VoiceConfig matcha = piper;
  matcha.Engine = "matcha";
  matcha.VocoderFile = "vocos.onnx";
  EXPECT_EQ(offlineConfig("/v", matcha, "")->vocoder, "/v/vocos.onnx");
  matcha.Engine = "sapi";
  EXPECT_EQ(offlineConfig("/v", matcha, "").error().Message(), "unknown TTS engine: sapi");
}

TEST(SherpaTTSTest, AKokoroVoiceReloadsOnlyWhenTheLanguageChanges) {
  Script s;
  SherpaTTS engine(nullptr, "/v", Kokoro(), ScriptedLoader(s));
  EXPECT_EQ(engine.Synthesize("Hola", "").error().Message(), "TTS not initialized");
  ASSERT_FALSE(engine.Start());
  EXPECT_EQ(engine.ActiveLocale(), "es");
  for (const std::string locale : {"pt-BR", "pt_PT", "fr-FR", "EN", "ja-JP"}) {
    ASSERT_TRUE(engine.SynthesizeForLocale("Hola", "", locale)) << locale;
  }
  EXPECT_THAT(s.loads, ElementsAre("kokoro:es", "kokoro:pt-br", "kokoro:fr-fr", "kokoro:en-us",
                                   "kokoro:ja"));
  EXPECT_THAT(s.generated.front(), "Hola|28|1.000000");

  s.fail_next_load = true;  // a failed switch leaves no model; the next request loads again
  EXPECT_EQ(engine.SynthesizeForLocale("Hola", "", "de").error().Message(),
            "failed to create OfflineTts");
  EXPECT_EQ(engine.ActiveLocale(), "");
  ASSERT_TRUE(engine.SynthesizeForLocale("Hola", "", "de"));
  EXPECT_EQ(s.loads.back(), "kokoro:de");

  VoiceConfig piper = Kokoro();
  piper.Engine = "piper";
  Script p;
  SherpaTTS vits(nullptr, "/v", piper, ScriptedLoader(p));
  ASSERT_FALSE(vits.Start());
  ASSERT_TRUE(vits.SynthesizeForLocale("Hi", "", "fr-FR"));
  ASSERT_TRUE(vits.SynthesizeForLocale("Hi", "", "de-DE"));
  EXPECT_THAT(p.loads, ElementsAre("vits:"));  // the locale never matters
}

// The runtime keeps every sample until it returns: a text whose speech runs past the limit is
// stopped there and refused in words, where the chunks before the limit pass.
TEST(SherpaTTSTest, SpeechPastTheSampleLimitIsStoppedAndRefused) {
  Script s;
  SherpaTTS engine(nullptr, "/v", Kokoro(), ScriptedLoader(s));
  ASSERT_FALSE(engine.Start());
  int reached = 0;
  s.on_chunk = [&reached](int i) { reached = i; };
  s.chunks = static_cast<int>(kSherpaSampleLimit / 100);  // exactly the limit
  EXPECT_TRUE(engine.SynthesizeContextForLocale(base::Context::Background(), "Hola", "", "es"));
  s.chunks = static_cast<int>(kSherpaSampleLimit / 100) + 50;
  auto refused = engine.SynthesizeContextForLocale(base::Context::Background(), "Hola", "", "es");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr("too long to speak"));
  EXPECT_EQ(reached, static_cast<int>(kSherpaSampleLimit / 100)) << "generation goes on past the limit";
}

TEST(SherpaTTSTest, SynthesisIsFullLevelAndSpeakingAppliesTheVolumeOnce) {
  Script s;
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  SherpaTTS engine(audio, "/v", Kokoro(), ScriptedLoader(s));
  ASSERT_FALSE(engine.Start());
  engine.SetVolume(30);
  engine.SetSpeed(5);  // clamped to 2
  auto wav = engine.SynthesizeContextForLocale(base::Context::Background(), "Hola", "", "es");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->SampleRate, 24000);
  auto parsed = ReadSpeechWAV(wav->WAV);
  ASSERT_TRUE(parsed && parsed->is_float());
  float first;
  std::memcpy(&first, parsed->data.data(), 4);
  EXPECT_EQ(first, 0.5f);  // not scaled: the cache keeps full-level audio
  EXPECT_THAT(s.generated.back(), ::testing::EndsWith("|2.000000"));

  ASSERT_FALSE(engine.Speak("Hola", ""));
  const std::vector<uint8_t> played = audio->played();
  std::memcpy(&first, played.data(), 4);
  EXPECT_FLOAT_EQ(first, 0.15f);
  EXPECT_EQ(engine.Speak(" [x] ", "").Message(), "empty text");
}

TEST(SherpaTTSTest, TheRuntimesFailureReachesTheCaller) {
  Script s;
  auto audio = std::make_shared<testing::RecordingAudioContext>();
  SherpaTTS engine(audio, "/v", Kokoro(), ScriptedLoader(s));
  ASSERT_FALSE(engine.Start());
  const std::string text = "speech synthesis failed: the speech runtime failed: bad alloc";
  s.runtime_error = base::Error::New(text);
  EXPECT_EQ(engine.Synthesize("Hola", "").error().Message(), text);
  s.runtime_error = base::Error::New(text);
  EXPECT_EQ(engine.Speak("Hola", "").Message(), text);
  EXPECT_TRUE(audio->played().empty());
  EXPECT_TRUE(engine.Synthesize("Hola", "")) << "the scripted model recovers";
}

TEST(SherpaTTSTest, CaptureNeverWaitsAndCancellationStopsTheGeneration) {
  Script s;
  s.chunks = 5;
  SherpaTTS engine(nullptr, "/v", Kokoro(), ScriptedLoader(s));
  ASSERT_FALSE(engine.Start());
  auto capture = std::make_shared<engine::SampleBlockQueue>(2);  // nobody reads it
  engine.SetCaptureChannel(capture);
  auto wav = engine.Synthesize("Hola", "");
  ASSERT_TRUE(wav);
  EXPECT_EQ(ReadSpeechWAV(wav->WAV)->data.size(), 5u * 100 * 4);  // every chunk generated
  EXPECT_TRUE(capture->TryReceive());
  EXPECT_TRUE(capture->TryReceive());
  EXPECT_FALSE(capture->TryReceive());  // the rest were dropped
  engine.SetCaptureChannel(nullptr);

  s.on_chunk = [&](int i) {
    if (i == 1) {
      ASSERT_FALSE(engine.Cancel());
    }
  };
  const size_t before = s.generated.size();
  auto cancelled = engine.Synthesize("Hola", "");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ContextCanceled()));
  EXPECT_EQ(s.generated.size(), before + 1);
  s.on_chunk = nullptr;

  ASSERT_FALSE(engine.Stop());
  EXPECT_TRUE(base::Is(engine.SynthesizeContextForLocale(base::Context::Background(), "Hola", "",
                                                         "es")
                           .error(),
                       base::ContextCanceled()));
  ASSERT_FALSE(engine.Start());
  EXPECT_TRUE(engine.Synthesize("Hola", ""));
}

// The speech runtime with a real (synthetic) Piper voice.
TEST(SherpaRuntimeTTSTest, TheSyntheticVoiceSpeaksItsPhonemesAndTheSpeedChangesTheLength) {
  ombrel::testing::TempDir dir;
  const std::string cmd = "/usr/bin/python3 " +
                          (ombrel::testing::SourceDir() / "tools/testmodels/make_voice.py").string() +
                          " " + dir.path().string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  VoiceConfig voice;
  voice.ID = "piper-test";
  voice.Engine = "piper";
  voice.ModelFile = "model.onnx";
  voice.TokensFile = "tokens.txt";
  voice.DataDir = "espeak-ng-data";
  SherpaTTS engine(nullptr, dir.path(), voice);
  ASSERT_FALSE(engine.Start());
  auto normal = engine.Synthesize("Hello world", "");
  ASSERT_TRUE(normal) << normal.error().Message();
  EXPECT_EQ(normal->SampleRate, 22050);
  auto wav = ReadSpeechWAV(normal->WAV);
  ASSERT_TRUE(wav);
  const size_t samples = wav->data.size() / 4;
  // 64 samples per token: "^", each of the 13 phonemes espeak gives for "Hello world"
  // (həlˈoʊ wˈɜːld) followed by a pad, then "$".
  EXPECT_EQ(samples, 64u * (1 + 2 * 13 + 1));
  float first;
  std::memcpy(&first, wav->data.data(), 4);
  EXPECT_GT(first, 0.0f);  // a phoneme id / 1000

  engine.SetSpeed(0.5);  // length scale 2: twice as long
  auto slow = engine.Synthesize("Hello world", "");
  ASSERT_TRUE(slow);
  EXPECT_EQ(ReadSpeechWAV(slow->WAV)->data.size(), 2 * wav->data.size());
  ASSERT_FALSE(engine.Stop());
}

}  // namespace
}  // namespace ombrel::tts
