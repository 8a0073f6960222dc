// Damaged keyword models, through ombrel-dev kws as scripts run it: each is refused with the
// spotter's creation error and exit code 1, and none can end the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/model_damage.h"
#include "testing/ombrel_dev.h"

namespace ombrel::kws {
namespace {

using ::testing::HasSubstr;
using testing::CutFraction;
using testing::Edit;
using testing::Overwrite;

TEST(KwsDamageTest, DamagedKeywordModelsAreRefused) {
  testing::TestModelPaths models;
  ASSERT_TRUE(testing::GetTestModels(&models));
  testing::TempDir dir;
  const auto wav = dir / "tones.wav";
  ASSERT_TRUE(testing::MakeTones(wav, "hey jarvis"));
  const std::string encoder = "encoder-epoch-13-avg-2-chunk-16-left-64.onnx";
  const std::string decoder = "decoder-epoch-13-avg-2-chunk-16-left-64.onnx";
  const std::string joiner = "joiner-epoch-13-avg-2-chunk-16-left-64.onnx";
  // The spotter's error is fixed; why it failed is in the log line, quoted there.
  const struct {
    testing::ModelDamage damage;
    const std::string& file;
    const char* error;
  } cases[] = {
      {{"encoder cut in half", CutFraction(0.5)}, encoder, "not an ONNX model"},
      {{"decoder overwritten", Overwrite(20, 40)}, decoder, "not an ONNX model"},
      {{"no model type", Edit({"drop-meta", "model_type"})}, encoder,
       "metadata \\\"model_type\\\" is missing"},
      {{"no hidden size", Edit({"drop-meta", "rnn_hidden_size"})}, encoder,
       "metadata \\\"rnn_hidden_size\\\" is missing"},
      {{"no context size", Edit({"drop-meta", "context_size"})}, decoder,
       "metadata \\\"context_size\\\" is missing"},
      {{"logits of another size", Edit({"output-dims", "0", "?,29"})}, joiner,
       "has size 29 in dimension 1, want 28"},
      {{"an operator nobody implements", Edit({"unknown-op"})}, joiner,
       "the speech runtime failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage.name);
    const auto model = dir / "kws";
    ASSERT_TRUE(testing::DamagedCopy(models.kws_dir, model, c.file, c.damage.damage));
    auto run = testing::RunOmbrelDev(
        {"kws", "--keywords", "hey jarvis", "--wav", wav.string(), "--model", model.string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("failed to create keyword spotter"));
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_TRUE(run.lines.empty());
  }
}

// A keyword model that passes the checks and loads but fails on every run: the spotter stops
// with its error, and ombrel-dev kws reports it with exit code 1.
TEST(KwsDamageTest, AModelThatFailsToRunIsAnError) {
  testing::TestModelPaths models;
  ASSERT_TRUE(testing::GetTestModels(&models));
  testing::TempDir dir;
  const auto wav = dir / "tones.wav";
  ASSERT_TRUE(testing::MakeTones(wav, "hey jarvis"));
  const auto model = dir / "kws";
  ASSERT_TRUE(testing::DamagedCopy(models.kws_dir, model,
                                   "encoder-epoch-13-avg-2-chunk-16-left-64.onnx",
                                   Edit({"fails-at-run"})));
  auto run = testing::RunOmbrelDev(
      {"kws", "--keywords", "hey jarvis", "--wav", wav.string(), "--model", model.string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("keyword spotting failed: the speech runtime failed: "));
  EXPECT_TRUE(run.lines.empty());
}

}  // namespace
}  // namespace ombrel::kws
