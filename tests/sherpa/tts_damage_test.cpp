// Damaged speech-synthesis models (from the synthetic Piper voice of
// tools/testmodels/make_voice.py): each is refused by the synthesiser's creation, which the
// runtime would otherwise end the process on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sherpa/model_rules.h"
#include "sherpa/offline_tts.h"
#include "testing/model_damage.h"

namespace ombrel::sherpa {
namespace {

using ::testing::HasSubstr;
using testing::CutFraction;
using testing::Edit;

class TtsDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = "/usr/bin/python3 " +
                            (testing::SourceDir() / "tools/testmodels/make_voice.py").string() +
                            " " + voice_.path().string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  OfflineTtsSpec Spec(const std::filesystem::path& model) const {
    OfflineTtsSpec spec;
    spec.family = "vits";
    spec.model = model.string();
    spec.tokens = (voice_ / "tokens.txt").string();
    spec.data_dir = (voice_ / "espeak-ng-data").string();
    return spec;
  }
  testing::TempDir voice_;
};

TEST_F(TtsDamageTest, DamagedVoicesAreRefused) {
  ASSERT_FALSE(CheckVitsModel(voice_ / "model.onnx")) << "the undamaged voice passes";
  const std::pair<testing::ModelDamage, const char*> cases[] = {
      {{"cut in half", CutFraction(0.5)}, "not an ONNX model"},
      {{"no sample rate", Edit({"drop-meta", "sample_rate"})}, "\"sample_rate\" is missing"},
      {{"no speaker count", Edit({"drop-meta", "n_speakers"})}, "\"n_speakers\" is missing"},
      {{"no language", Edit({"drop-meta", "language"})}, "\"language\" is missing"},
      {{"no comment", Edit({"drop-meta", "comment"})}, "\"comment\" is missing"},
      {{"a negative blank flag", Edit({"set-meta", "add_blank", "-1"})},
       "\"add_blank\" is \"-1\", not a count"},
      {{"an old MeloTTS model", Edit({"set-meta", "comment", "melo"})}, "a MeloTTS model"},
      {{"phonemes as floats", Edit({"input-type", "0", "1"})}, "holds float, want int64"},
      {{"an operator nobody implements", Edit({"unknown-op"})}, "the speech runtime failed"},
  };
  for (const auto& [d, error] : cases) {
    SCOPED_TRACE(d.name);
    const auto damaged = voice_ / "damaged.onnx";
    ASSERT_TRUE(testing::DamageFile(voice_ / "model.onnx", damaged, d.damage));
    auto tts = OfflineTts::Create(Spec(damaged));
    ASSERT_FALSE(tts.has_value());
    EXPECT_THAT(tts.error().Message(), HasSubstr("failed to create OfflineTts: "));
    EXPECT_THAT(tts.error().Message(), HasSubstr(error));
  }
}

// A voice that passes every check and loads, but fails on every run: the generation reports it
// and the voice stays stopped, never the end of the process.
TEST_F(TtsDamageTest, AVoiceThatFailsToRunIsAnError) {
  const auto damaged = voice_ / "damaged.onnx";
  ASSERT_TRUE(testing::DamageFile(voice_ / "model.onnx", damaged, Edit({"fails-at-run"})));
  auto tts = OfflineTts::Create(Spec(damaged));
  ASSERT_TRUE(tts.has_value()) << tts.error().Message();
  int chunks = 0;
  const auto count = [&](std::span<const float>) { return ++chunks > 0; };
  GeneratedSpeech first = (*tts)->Generate("hello there", 0, 1.0f, count);
  EXPECT_TRUE(first.samples.empty());
  EXPECT_THAT(first.error.Message(),
              HasSubstr("speech synthesis failed: the speech runtime failed: "));
  GeneratedSpeech second = (*tts)->Generate("and again", 0, 1.0f, count);
  EXPECT_EQ(second.error.Message(), first.error.Message()) << "stopped for good";
  EXPECT_EQ(chunks, 0);
}

}  // namespace
}  // namespace ombrel::sherpa
