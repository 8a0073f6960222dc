// The synthetic test models (tools/testmodels) load in the speech runtime with the settings the
// product's recognisers use, decode tone sequences exactly and real speech to nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sherpa/c_api.h"
#include "sherpa/speech_fixture.h"
#include "sherpa/wave.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::models {
namespace {

using testing::TestModelPaths;

std::vector<float> Samples(const std::filesystem::path& wav) {
  auto w = sherpa::ReadWave(wav);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().Message());
  return w ? w->samples : std::vector<float>{};
}

std::vector<float> TonesFor(const testing::TempDir& dir, const std::string& text) {
  const auto wav = dir / "tones.wav";
  EXPECT_TRUE(testing::MakeTones(wav, text));
  return Samples(wav);
}

std::vector<float> Speech(const testing::TempDir& dir) {
  testing::SpeechFile f;
  EXPECT_TRUE(testing::MakeSpeech(dir.path(), {"hello world", "open the cargo bay doors"}, &f));
  return Samples(f.wav);
}

class TestModelsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::GetTestModels(&m_)); }
  TestModelPaths m_;
  testing::TempDir dir_;
};

// ---- Streaming recognition ("processor-a") ---------------------------------------------------

std::string DecodeStreaming(const TestModelPaths& m, const std::vector<float>& samples,
                            const char* method) {
  const std::string enc = (m.streaming_dir / "encoder-epoch-99-avg-1.onnx").string();
  const std::string dec = (m.streaming_dir / "decoder-epoch-99-avg-1.onnx").string();
  const std::string join = (m.streaming_dir / "joiner-epoch-99-avg-1.onnx").string();
  const std::string tokens = (m.streaming_dir / "tokens.txt").string();
  SherpaOnnxOnlineRecognizerConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = enc.c_str();
  c.model_config.transducer.decoder = dec.c_str();
  c.model_config.transducer.joiner = join.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.decoding_method = method;
  c.max_active_paths = 4;
  const SherpaOnnxOnlineRecognizer* r = SherpaOnnxCreateOnlineRecognizer(&c);
  if (!r) return "<no recognizer>";
  const SherpaOnnxOnlineStream* s = SherpaOnnxCreateOnlineStream(r);
  // Chunks of 100 ms, as captured audio arrives.
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const auto n = static_cast<int32_t>(std::min<size_t>(1600, samples.size() - at));
    SherpaOnnxOnlineStreamAcceptWaveform(s, 16000, samples.data() + at, n);
    while (SherpaOnnxIsOnlineStreamReady(r, s)) SherpaOnnxDecodeOnlineStream(r, s);
  }
  SherpaOnnxOnlineStreamInputFinished(s);
  while (SherpaOnnxIsOnlineStreamReady(r, s)) SherpaOnnxDecodeOnlineStream(r, s);
  const SherpaOnnxOnlineRecognizerResult* res = SherpaOnnxGetOnlineStreamResult(r, s);
  std::string text = res->text;
  SherpaOnnxDestroyOnlineRecognizerResult(res);
  SherpaOnnxDestroyOnlineStream(s);
  SherpaOnnxDestroyOnlineRecognizer(r);
  return text;
}

TEST_F(TestModelsTest, StreamingTransducerDecodesTonesExactly) {
  for (const char* method : {"greedy_search", "modified_beam_search"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(DecodeStreaming(m_, TonesFor(dir_, "HELLO WORLD"), method), "HELLO WORLD");
    EXPECT_EQ(DecodeStreaming(m_, TonesFor(dir_, "bookkeeper zz"), method), "BOOKKEEPER ZZ");
  }
}

// What the streaming recogniser relies on: partial results grow tone by tone, and the endpoint
// rule sees trailing silence in real time (output frames are 40 ms, as the runtime assumes).
TEST_F(TestModelsTest, StreamingPartialResultsGrowAndEndpointsFire) {
  const std::string enc = (m_.streaming_dir / "encoder-epoch-99-avg-1.onnx").string();
  const std::string dec = (m_.streaming_dir / "decoder-epoch-99-avg-1.onnx").string();
  const std::string join = (m_.streaming_dir / "joiner-epoch-99-avg-1.onnx").string();
  const std::string tokens = (m_.streaming_dir / "tokens.txt").string();
  SherpaOnnxOnlineRecognizerConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = enc.c_str();
  c.model_config.transducer.decoder = dec.c_str();
  c.model_config.transducer.joiner = join.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.decoding_method = "greedy_search";
  c.enable_endpoint = 1;
  c.rule1_min_trailing_silence = 2.4f;
  c.rule2_min_trailing_silence = 1.0f;
  c.rule3_min_utterance_length = 20.0f;
  const SherpaOnnxOnlineRecognizer* r = SherpaOnnxCreateOnlineRecognizer(&c);
  ASSERT_NE(r, nullptr);
  const SherpaOnnxOnlineStream* s = SherpaOnnxCreateOnlineStream(r);
  // "ABC" then 2 s of silence.
  const std::vector<float> samples = Samples([&] {
    auto wav = dir_ / "abc.wav";
    EXPECT_TRUE(testing::MakeTones(wav, "ABC", 0.3, 2.0));
    return wav;
  }());
  std::vector<std::string> partials;
  double endpoint_at = -1;
  for (size_t at = 0; at < samples.size() && endpoint_at < 0; at += 160) {
    const auto n = static_cast<int32_t>(std::min<size_t>(160, samples.size() - at));
    SherpaOnnxOnlineStreamAcceptWaveform(s, 16000, samples.data() + at, n);
    while (SherpaOnnxIsOnlineStreamReady(r, s)) SherpaOnnxDecodeOnlineStream(r, s);
    const SherpaOnnxOnlineRecognizerResult* res = SherpaOnnxGetOnlineStreamResult(r, s);
    if (partials.empty() || partials.back() != res->text) partials.emplace_back(res->text);
    SherpaOnnxDestroyOnlineRecognizerResult(res);
    if (SherpaOnnxOnlineStreamIsEndpoint(r, s)) endpoint_at = (at + n) / 16000.0;
  }
  SherpaOnnxDestroyOnlineStream(s);
  SherpaOnnxDestroyOnlineRecognizer(r);
  EXPECT_EQ(partials, (std::vector<std::string>{"", "A", "AB", "ABC"}));
  // A token is emitted at its tone's onset: the last one at 0.3 + 2 * (0.15 + 0.06) = 0.72 s,
  // and the 1 s rule counts the silence from there.
  EXPECT_GT(endpoint_at, 0.72 + 1.0);
  EXPECT_LT(endpoint_at, 0.72 + 1.5);
}

TEST_F(TestModelsTest, StreamingTransducerHearsNothingInSpeech) {
  EXPECT_EQ(DecodeStreaming(m_, Speech(dir_), "greedy_search"), "");
}

// ---- Offline NeMo transducer ("processor-c", "processor-e") ----------------------------------

std::string DecodeNemo(const std::filesystem::path& dir, const std::vector<float>& samples) {
  const std::string enc = (dir / "encoder.int8.onnx").string();
  const std::string dec = (dir / "decoder.int8.onnx").string();
  const std::string join = (dir / "joiner.int8.onnx").string();
  const std::string tokens = (dir / "tokens.txt").string();
  SherpaOnnxOfflineRecognizerConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = enc.c_str();
  c.model_config.transducer.decoder = dec.c_str();
  c.model_config.transducer.joiner = join.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.model_config.model_type = "nemo_transducer";
  c.decoding_method = "greedy_search";
  const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&c);
  if (!r) return "<no recognizer>";
  const SherpaOnnxOfflineStream* s = SherpaOnnxCreateOfflineStream(r);
  SherpaOnnxAcceptWaveformOffline(s, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  SherpaOnnxDecodeOfflineStream(r, s);
  const SherpaOnnxOfflineRecognizerResult* res = SherpaOnnxGetOfflineStreamResult(s);
  std::string text = res->text;
  SherpaOnnxDestroyOfflineRecognizerResult(res);
  SherpaOnnxDestroyOfflineStream(s);
  SherpaOnnxDestroyOfflineRecognizer(r);
  return text;
}

TEST_F(TestModelsTest, NemoTransducerDecodesTonesExactly) {
  for (const auto& dir : {m_.nemo_dir, m_.nemo_multilingual_dir}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(DecodeNemo(dir, TonesFor(dir_, "HELLO WORLD")), "HELLO WORLD");
    EXPECT_EQ(DecodeNemo(dir, TonesFor(dir_, "bookkeeper zz")), "BOOKKEEPER ZZ");
    // Audio that starts with a tone, as a trimmed utterance does.
    EXPECT_EQ(DecodeNemo(dir, Samples([&] {
                auto wav = dir_ / "tight.wav";
                EXPECT_TRUE(testing::MakeTones(wav, "AB", 0, 0));
                return wav;
              }())),
              "AB");
  }
}

TEST_F(TestModelsTest, NemoTransducerHearsNothingInSpeech) {
  EXPECT_EQ(DecodeNemo(m_.nemo_dir, Speech(dir_)), "");
}

// ---- Keyword spotting ------------------------------------------------------------------------

std::vector<std::string> Spot(const TestModelPaths& m, const std::vector<float>& samples,
                              const std::string& keywords) {
  const auto file = [&](const char* name) { return (m.kws_dir / name).string(); };
  const std::string enc = file("encoder-epoch-13-avg-2-chunk-16-left-64.onnx");
  const std::string dec = file("decoder-epoch-13-avg-2-chunk-16-left-64.onnx");
  const std::string join = file("joiner-epoch-13-avg-2-chunk-16-left-64.onnx");
  const std::string tokens = file("tokens.txt");
  SherpaOnnxKeywordSpotterConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = enc.c_str();
  c.model_config.transducer.decoder = dec.c_str();
  c.model_config.transducer.joiner = join.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.max_active_paths = 4;
  c.keywords_score = 1.0f;
  c.keywords_threshold = 0.25f;
  c.keywords_buf = keywords.c_str();
  c.keywords_buf_size = static_cast<int32_t>(keywords.size());
  std::vector<std::string> found;
  const SherpaOnnxKeywordSpotter* k = SherpaOnnxCreateKeywordSpotter(&c);
  if (!k) return {"<no spotter>"};
  const SherpaOnnxOnlineStream* s = SherpaOnnxCreateKeywordStream(k);
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const auto n = static_cast<int32_t>(std::min<size_t>(1600, samples.size() - at));
    SherpaOnnxOnlineStreamAcceptWaveform(s, 16000, samples.data() + at, n);
    while (SherpaOnnxIsKeywordStreamReady(k, s)) {
      SherpaOnnxDecodeKeywordStream(k, s);
      const SherpaOnnxKeywordResult* r = SherpaOnnxGetKeywordResult(k, s);
      if (r->keyword && *r->keyword) {
        found.emplace_back(r->keyword);
        SherpaOnnxResetKeywordStream(k, s);
      }
      SherpaOnnxDestroyKeywordResult(r);
    }
  }
  SherpaOnnxDestroyOnlineStream(s);
  SherpaOnnxDestroyKeywordSpotter(k);
  return found;
}

TEST_F(TestModelsTest, KeywordModelSpotsWakePhrasesSpelledByThePhoneDictionary) {
  const std::string phones = testing::ReadFile(m_.kws_dir / "en.phone");
  EXPECT_NE(phones.find("HEY H E Y\n"), std::string::npos);
  EXPECT_NE(phones.find("JARVIS J A R V I S\n"), std::string::npos);
  const std::string keywords = "H E Y J A R V I S @HEY_JARVIS\nO M B R E L @OMBREL";
  EXPECT_EQ(Spot(m_, TonesFor(dir_, "hey jarvis"), keywords),
            std::vector<std::string>{"HEY_JARVIS"});
  EXPECT_EQ(Spot(m_, TonesFor(dir_, "open map ombrel"), keywords),
            std::vector<std::string>{"OMBREL"});
  EXPECT_EQ(Spot(m_, TonesFor(dir_, "hey jar"), keywords), std::vector<std::string>{});
  EXPECT_EQ(Spot(m_, Speech(dir_), keywords), std::vector<std::string>{});
}

}  // namespace
}  // namespace ombrel::models
