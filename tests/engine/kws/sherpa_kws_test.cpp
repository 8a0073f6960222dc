// SherpaKWS on the synthetic tone-alphabet keyword model: a "spoken" wake word is the tone
// sequence of its letters.
#include "engine/kws/sherpa_kws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "sherpa/wave.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::kws {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The capture block size of a 100 ms callback.
constexpr size_t kChunk = 1600;

engine::Samples ReadSamples(const std::filesystem::path& wav) {
  base::Result<sherpa::Wave> w = sherpa::ReadWave(wav);
  EXPECT_TRUE(w) << w.error().Message();
  engine::Samples out;
  if (!w) return out;
  for (float f : w->samples) out.push_back(static_cast<int16_t>(std::lround(f * 32768.0f)));
  return out;
}

// Every non-empty answer of Process over the audio, fed in chunks.
std::vector<std::string> Spot(SherpaKWS& kws, const engine::Samples& samples,
                              size_t chunk = kChunk) {
  std::vector<std::string> fired;
  for (size_t at = 0; at < samples.size(); at += chunk) {
    size_t n = std::min(chunk, samples.size() - at);
    std::string c = kws.Process(engine::SampleSpan(samples.data() + at, n));
    if (!c.empty()) fired.push_back(c);
  }
  return fired;
}

class SherpaKWSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::GetTestModels(&models_));
    kws_ = NewSherpaKWS(models_.kws_dir).value();
  }
  engine::Samples Tones(const std::string& text) {
    auto wav = dir_ / ("tones-" + std::to_string(++n_) + ".wav");
    EXPECT_TRUE(testing::MakeTones(wav, text));
    return ReadSamples(wav);
  }

  testing::TestModelPaths models_;
  testing::TempDir dir_;
  std::shared_ptr<SherpaKWS> kws_;
  int n_ = 0;
};

TEST_F(SherpaKWSTest, OneUtteranceOfTheSystemWakeWordFiresOnce) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", ""));
  // A long tail: the runtime's own reset after 1.5 s of silence must not be what ends it.
  auto wav = dir_ / "long.wav";
  ASSERT_TRUE(testing::MakeTones(wav, "hey jarvis", 0.3, 3.0));
  EXPECT_THAT(Spot(*kws_, ReadSamples(wav)), ElementsAre("system"));
  EXPECT_THAT(Spot(*kws_, Tones("hey jarvis hey jarvis")), ElementsAre("system", "system"));
}

TEST_F(SherpaKWSTest, BothWakeWordsAreTold) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", "computer"));
  EXPECT_THAT(Spot(*kws_, Tones("computer")), ElementsAre("profile"));
  EXPECT_THAT(Spot(*kws_, Tones("hey jarvis")), ElementsAre("system"));
  EXPECT_THAT(Spot(*kws_, Tones("computer hey jarvis")), ElementsAre("profile", "system"));
}

TEST_F(SherpaKWSTest, DetectionsSurviveChunksThatSpanSeveralDecodes) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", "computer"));
  engine::Samples tones = Tones("hey jarvis hey jarvis computer");
  for (size_t chunk : {size_t{160}, size_t{512}, size_t{8000}, size_t{16000}}) {
    ASSERT_FALSE(kws_->Start());
    EXPECT_THAT(Spot(*kws_, tones, chunk), ElementsAre("system", "system", "profile")) << chunk;
  }
  ASSERT_FALSE(kws_->Start());
  EXPECT_THAT(Spot(*kws_, tones, tones.size()), ElementsAre("system"));
}

TEST_F(SherpaKWSTest, OtherSoundsFireNothing) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", "computer"));
  EXPECT_THAT(Spot(*kws_, Tones("open map")), IsEmpty());
  EXPECT_THAT(Spot(*kws_, Tones("hey jar")), IsEmpty());
  EXPECT_THAT(Spot(*kws_, engine::Samples(16000 * 2)), IsEmpty());
  testing::SpeechFile speech;
  ASSERT_TRUE(testing::MakeSpeech(dir_.path(), {"hey jarvis", "computer"}, &speech));
  EXPECT_THAT(Spot(*kws_, ReadSamples(speech.wav)), IsEmpty());
}

TEST_F(SherpaKWSTest, StopSilencesAndStartListensAgain) {
  ASSERT_FALSE(kws_->SetKeywords("", "computer"));
  ASSERT_FALSE(kws_->Stop());
  EXPECT_TRUE(kws_->HasSpotter());
  EXPECT_THAT(Spot(*kws_, Tones("computer")), IsEmpty());
  ASSERT_FALSE(kws_->Start());
  EXPECT_THAT(Spot(*kws_, Tones("computer")), ElementsAre("profile"));
  ASSERT_FALSE(kws_->Close());
  EXPECT_FALSE(kws_->HasSpotter());
  EXPECT_THAT(Spot(*kws_, Tones("computer")), IsEmpty());
  // Set up again after Close.
  ASSERT_FALSE(kws_->SetKeywords("", "computer"));
  EXPECT_THAT(Spot(*kws_, Tones("computer")), ElementsAre("profile"));
}

// Setting the words a spotter was built for keeps it, with a fresh stream; anything else it was
// built from (a compiled file, other words) is built again.
TEST_F(SherpaKWSTest, TheSameWordsAgainListenOnAndOthersReplaceThem) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", ""));
  ASSERT_FALSE(kws_->Stop());
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", ""));
  EXPECT_TRUE(kws_->HasStream());
  EXPECT_THAT(Spot(*kws_, Tones("hey jarvis")), ElementsAre("system"));

  auto compiled = dir_ / "compiled.txt";
  testing::WriteFile(compiled, "O M B R E L @OMBREL\n");
  ASSERT_FALSE(kws_->SetCompiledKeywords(compiled.string()));
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", ""));
  EXPECT_THAT(Spot(*kws_, Tones("ombrel")), IsEmpty());
  EXPECT_THAT(Spot(*kws_, Tones("hey jarvis")), ElementsAre("system"));

  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", "computer"));
  EXPECT_THAT(Spot(*kws_, Tones("computer")), ElementsAre("profile"));
  // No words at all fail and leave no spotter, as before.
  EXPECT_TRUE(kws_->SetKeywords("", ""));
  EXPECT_FALSE(kws_->HasSpotter());
}

TEST_F(SherpaKWSTest, CompiledKeywordFileReplacesTheListButNotTheWakeWords) {
  ASSERT_FALSE(kws_->SetKeywords("hey jarvis", ""));
  auto compiled = dir_ / "compiled.txt";
  testing::WriteFile(compiled, "O M B R E L @OMBREL\n");
  ASSERT_FALSE(kws_->SetCompiledKeywords(compiled.string()));
  EXPECT_THAT(Spot(*kws_, Tones("hey jarvis")), IsEmpty());
  // Only the system wake word is set, so any detection is the system's.
  EXPECT_THAT(Spot(*kws_, Tones("ombrel")), ElementsAre("system"));

  // A file with a token the model lacks, or a malformed score, fails instead of ending the
  // process in the runtime.
  for (const char* bad : {"O M B R E L Q9 @OMBREL\n", "O M B R E L :x @OMBREL\n"}) {
    testing::WriteFile(compiled, bad);
    EXPECT_TRUE(base::Is(kws_->SetCompiledKeywords(compiled.string()), CompiledSpotterCreateFailed()))
        << bad;
    EXPECT_FALSE(kws_->HasSpotter());
  }
}

TEST_F(SherpaKWSTest, APhonemeTheModelLacksFailsInsteadOfEndingTheProcess) {
  testing::TempDir model;
  for (const char* f : {kEncoderFile, kDecoderFile, kJoinerFile, kTokensFile}) {
    std::filesystem::create_symlink(models_.kws_dir / f, model / f);
  }
  testing::WriteFile(model / kPhoneDictFile, "HEY H E Y\nJARVIS J A R V I S AH0\n");
  auto kws = NewSherpaKWS(model.path()).value();
  EXPECT_TRUE(base::Is(kws->SetKeywords("hey jarvis", ""), SpotterCreateFailed()));
  EXPECT_FALSE(kws->HasSpotter());
  ASSERT_FALSE(kws->SetKeywords("hey", ""));
  EXPECT_THAT(Spot(*kws, Tones("hey")), ElementsAre("system"));
}

}  // namespace
}  // namespace ombrel::kws
