// The streaming recogniser against the synthetic tone-alphabet transducer: the real runtime
// path of configuration, feeding, decoding, partial and final results and resets.
#include "engine/stt/sherpa_stt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/quote.h"
#include "engine/interfaces/capabilities.h"
#include "engine/stt/stt_test_support.h"
#include "testing/test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FakeEnv;
using testing::LogCapture;
using testing::Tones;

class SherpaSTTTest : public ::testing::Test {
 protected:
  void SetUp() override { models_ = testing::Models(); }

  std::shared_ptr<SherpaSTT> New(EnvLookup env = FakeEnv({})) {
    auto stt = NewSherpaSTT(models_.streaming_dir.string(), false, std::move(env));
    EXPECT_TRUE(stt.has_value()) << (stt ? "" : stt.error().Message());
    return stt ? *stt : nullptr;
  }

  // Feeds in 10 ms blocks, as capture delivers them, asking for a partial after each.
  static std::vector<std::string> FeedWithPartials(SherpaSTT& stt, std::span<const int16_t> s) {
    std::vector<std::string> partials;
    for (size_t at = 0; at < s.size(); at += 160) {
      stt.FeedSamples(s.subspan(at, std::min<size_t>(160, s.size() - at)));
      std::string p = stt.GetPartialResult();
      if (!p.empty() && (partials.empty() || partials.back() != p)) partials.push_back(p);
    }
    return partials;
  }

  ombrel::testing::TempDir dir_;
  ombrel::testing::TestModelPaths models_;
};

// Every prefix of the text, one token longer each time.
std::vector<std::string> Prefixes(const std::string& text) {
  std::vector<std::string> out;
  for (size_t n = 1; n <= text.size(); ++n) out.push_back(text.substr(0, n));
  return out;
}

TEST_F(SherpaSTTTest, PartialsGrowTokenByTokenAndTheFinalIsExact) {
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  EXPECT_EQ(stt->GetPartialResult(), "");  // no audio yet
  std::vector<int16_t> audio = Tones(dir_.path(), "OPEN MAP");
  EXPECT_EQ(FeedWithPartials(*stt, audio), Prefixes("OPEN MAP"));
  engine::STTResult r = stt->GetFinalResult();
  EXPECT_EQ(r.Text, "OPEN MAP");
  EXPECT_EQ(r.Confidence, 1.0f);

  // The final result left a fresh stream: the next utterance starts from nothing.
  EXPECT_EQ(stt->Diagnostics()["stt_stream"], "true");
  stt->FeedSamples(Tones(dir_.path(), "GEAR UP"));
  EXPECT_EQ(stt->GetFinalResult().Text, "GEAR UP");
}

// The whole chain as the engine uses it, for each decoding method (greedy and beam search
// must agree on these tones) and with the built-in hotwords on (their tokens mostly do not
// exist in this model: the runtime skips them, it must not fail).
TEST_F(SherpaSTTTest, DecodesExactlyWithEachDecodingSetting) {
  const std::map<std::string, std::string> settings[] = {
      {},
      {{kEnvDecodingMethod, "greedy_search"}},
      {{kEnvMaxActivePaths, "1"}},
      {{kEnvEnableHotwords, "1"}, {kEnvHotwordsScore, "1.5"}},
      {{kEnvBlankPenalty, "0.5"}},
  };
  std::vector<int16_t> audio = Tones(dir_.path(), "LANDING GEAR DOWN");
  for (const auto& env : settings) {
    SCOPED_TRACE(env.empty() ? "defaults" : env.begin()->first);
    auto stt = New(FakeEnv(env));
    ASSERT_TRUE(stt);
    ASSERT_FALSE(stt->Start());
    // Sliced unevenly: the recogniser re-chunks it.
    for (size_t at = 0; at < audio.size(); at += 777) {
      stt->FeedSamples(std::span(audio).subspan(at, std::min<size_t>(777, audio.size() - at)));
    }
    EXPECT_EQ(stt->GetFinalResult().Text, "LANDING GEAR DOWN");
  }
}

TEST_F(SherpaSTTTest, FeedsWholeChunksAndKeepsTheRestPending) {
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  std::vector<int16_t> audio = Tones(dir_.path(), "GO");
  auto span = std::span<const int16_t>(audio);
  stt->FeedSamples(span.subspan(0, 1000));
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"], "488");
  stt->FeedSamples(span.subspan(1000, 100));
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"], "76");
  stt->FeedSamples(span.subspan(1100));
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"],
            std::to_string((audio.size() - 1100 + 76) % 512));
  // The final result hands the pending samples over before finishing the input.
  EXPECT_EQ(stt->GetFinalResult().Text, "GO");
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"], "0");
}

TEST_F(SherpaSTTTest, FeedChunkOverride) {
  struct Case {
    const char* value;
    const char* shown;  // stt_feed_chunk_samples
    size_t pending_after_1000;
    bool logged;
  };
  const Case cases[] = {
      {"", "512", 488, false},   {"256", "256", 232, false}, {"0", "0", 488, true},
      {"-5", "-5", 488, true},   {"lots", "512", 488, true},
      {"999999999", "160000", 1000, true},
  };
  std::vector<int16_t> audio(1000, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    auto stt = New(FakeEnv({{kEnvFeedChunkSamples, c.value}}));
    ASSERT_TRUE(stt);
    EXPECT_EQ(log.Matching("OMBREL_STT_FEED_CHUNK_SAMPLES").size(), c.logged ? 1u : 0u);
    ASSERT_FALSE(stt->Start());
    stt->FeedSamples(audio);
    auto d = stt->Diagnostics();
    EXPECT_EQ(d["stt_feed_chunk_samples"], c.shown);
    EXPECT_EQ(d["stt_pending_samples"], std::to_string(c.pending_after_1000));
  }
}

TEST_F(SherpaSTTTest, ResetDiscardsWhatTheStreamHeard) {
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  std::vector<int16_t> first = Tones(dir_.path(), "FIRE");
  // Fed and decoded as far as partials go, plus a pending tail.
  FeedWithPartials(*stt, std::span(first).first(first.size() - 100));
  ASSERT_NE(stt->Diagnostics()["stt_pending_samples"], "0");
  stt->Reset();
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"], "0");
  EXPECT_EQ(stt->Diagnostics()["stt_stream"], "true");
  stt->FeedSamples(Tones(dir_.path(), "STOP"));
  EXPECT_EQ(stt->GetFinalResult().Text, "STOP");
}

TEST_F(SherpaSTTTest, FinalResultWithoutAudio) {
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  engine::STTResult r = stt->GetFinalResult();
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Confidence, 1.0f);  // a result was had, even if empty
  EXPECT_EQ(stt->Diagnostics()["stt_stream"], "true");
}

// Endpoint detection is configured on, but the recogniser never asks for endpoints: a long
// pause inside an utterance must not cut it.
TEST_F(SherpaSTTTest, LongPausesDoNotCutTheUtterance) {
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  std::vector<int16_t> audio = Tones(dir_.path(), "YES", 0.3, 3.0);  // past both silence rules
  std::vector<int16_t> more = Tones(dir_.path(), "NO");
  audio.insert(audio.end(), more.begin(), more.end());
  FeedWithPartials(*stt, audio);
  EXPECT_EQ(stt->GetFinalResult().Text, "YESNO");
}

TEST_F(SherpaSTTTest, StopDropsFeedsUntilStart) {
  auto stt = New();
  ASSERT_TRUE(stt);
  // Loaded but not started: nothing is taken.
  std::vector<int16_t> audio = Tones(dir_.path(), "UP");
  stt->FeedSamples(audio);
  EXPECT_EQ(stt->GetPartialResult(), "");
  EXPECT_EQ(stt->GetFinalResult().Confidence, 0);

  ASSERT_FALSE(stt->Start());
  stt->FeedSamples(std::span(audio).first(700));
  ASSERT_FALSE(stt->Stop());
  auto d = stt->Diagnostics();
  EXPECT_EQ(d["stt_stream"], "false");
  EXPECT_EQ(d["stt_recognizer"], "true");
  EXPECT_EQ(d["stt_pending_samples"], "0");
  stt->FeedSamples(audio);
  EXPECT_EQ(stt->Diagnostics()["stt_pending_samples"], "0");
  EXPECT_EQ(stt->GetPartialResult(), "");
  engine::STTResult r = stt->GetFinalResult();
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Confidence, 0);

  ASSERT_FALSE(stt->Start());
  stt->FeedSamples(audio);
  EXPECT_EQ(stt->GetFinalResult().Text, "UP");
}

// After Close the recogniser is loaded again at Start, with the environment as it is then.
TEST_F(SherpaSTTTest, StartAfterCloseReloadsWithTheCurrentEnvironment) {
  auto vars = std::make_shared<std::map<std::string, std::string>>();
  auto mu = std::make_shared<std::mutex>();
  EnvLookup env = [vars, mu](std::string_view name) -> std::optional<std::string> {
    std::lock_guard lock(*mu);
    auto it = vars->find(std::string(name));
    if (it == vars->end()) return std::nullopt;
    return it->second;
  };
  auto stt = New(env);
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Close());
  auto d = stt->Diagnostics();
  EXPECT_EQ(d["stt_recognizer"], "false");
  EXPECT_EQ(d["stt_stream"], "false");
  EXPECT_EQ(stt->GetFinalResult().Confidence, 0);

  {
    std::lock_guard lock(*mu);
    (*vars)[kEnvDecodingMethod] = "not_a_method";
  }
  LogCapture log;
  ASSERT_FALSE(stt->Start());
  EXPECT_THAT(log.Matching("step=create_recognizer"), ::testing::SizeIs(2));
  EXPECT_THAT(log.Matching("env_override_ignored"),
              ElementsAre(HasSubstr("value=\"not_a_method\" using=modified_beam_search")));
  stt->FeedSamples(Tones(dir_.path(), "MAP"));
  EXPECT_EQ(stt->GetFinalResult().Text, "MAP");
}

TEST_F(SherpaSTTTest, Diagnostics) {
  auto stt = New(FakeEnv({{kEnvFeedChunkSamples, "300"}}));
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  stt->FeedSamples(std::vector<int16_t>(1000, 0));
  EXPECT_EQ(stt->Diagnostics(), (std::map<std::string, std::string>{
                                    {"stt_provider", "sherpa-onnx"},
                                    {"stt_feed_chunk_samples", "300"},
                                    {"stt_pending_samples", "100"},
                                    {"stt_recognizer", "true"},
                                    {"stt_stream", "true"},
                                    {"stt_use_gpu", "false"},
                                }));
  std::shared_ptr<engine::STTEngine> engine = stt;
  EXPECT_TRUE(engine::SttDiagnosticsOf(engine).has_value());
}

TEST_F(SherpaSTTTest, LogsCreationAndStart) {
  LogCapture log;
  auto stt = New();
  ASSERT_TRUE(stt);
  ASSERT_FALSE(stt->Start());
  const std::string dir = base::Quote(models_.streaming_dir.string());
  EXPECT_THAT(log.Lines(), ElementsAre("[STT] create begin dir=" + dir + " use_gpu=false",
                                       "[STT] create success dir=" + dir + " use_gpu=false",
                                       "[STT] start begin dir=" + dir +
                                           " recognizer_nil=false stream_nil=true use_gpu=false",
                                       "[STT] start step=create_stream dir=" + dir,
                                       "[STT] start success dir=" + dir));
}

// The runtime ends the process on a model file it cannot parse; such folders are refused
// before it sees them.
TEST_F(SherpaSTTTest, RefusesBrokenModelFoldersBeforeTheRuntimeSeesThem) {
  struct Case {
    const char* name;
    const char* file;
    const char* content;  // null removes the file
    const char* error;
  };
  const Case cases[] = {
      {"missing encoder", "encoder-epoch-99-avg-1.onnx", nullptr, "no such file"},
      {"empty joiner", "joiner-epoch-99-avg-1.onnx", "", ": empty"},
      {"text as decoder", "decoder-epoch-99-avg-1.onnx", "<html>not found</html>",
       "not an ONNX model"},
      {"tokens with a gap", "tokens.txt", "<blk> 0\nA 1\nB 3\n", "want IDs 0 to 2"},
      {"tokens with three fields", "tokens.txt", "<blk> 0\nA B 1\n", "more than two fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_.path() / c.name;
    std::filesystem::copy(models_.streaming_dir, folder);
    if (!c.content) {
      std::filesystem::remove(folder / c.file);
    } else {
      ombrel::testing::WriteFile(folder / c.file, c.content);
    }
    LogCapture log;
    auto stt = NewSherpaSTT(folder.string(), false, FakeEnv({}));
    ASSERT_FALSE(stt.has_value());
    EXPECT_THAT(stt.error().Message(), ::testing::StartsWith("failed to create STT recognizer: "));
    EXPECT_THAT(stt.error().Message(), HasSubstr(c.error));
    EXPECT_THAT(log.Matching("[STT] model check failed"), ::testing::SizeIs(1));
  }
}

}  // namespace
}  // namespace ombrel::stt
