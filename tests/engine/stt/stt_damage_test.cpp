// Damaged recognition models, through ombrel-dev stt as scripts run it: each is refused with
// "failed to create ... recognizer" and exit code 1, and none can end the process (the runtime
// throws on some and ends the process on others, with a crash or exit status 255).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/stt/offline_recognizer.h"
#include "engine/stt/offline_stt_config.h"
#include "sherpa/model_rules.h"
#include "sherpa/speech_fixture.h"
#include "testing/model_damage.h"
#include "testing/ombrel_dev.h"

namespace ombrel::stt {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ombrel::testing::Cut;
using ombrel::testing::CutFraction;
using ombrel::testing::Edit;
using ombrel::testing::Overwrite;
using ombrel::testing::Text;

struct SttDamage {
  ombrel::testing::ModelDamage damage;
  const char* file;   // the damaged file of the processor's folder
  const char* error;  // part of the error
};

class SttDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models_));
    ASSERT_TRUE(ombrel::testing::MakeSpeech(dir_.path(), {"open the map"}, &speech_));
  }

  // ombrel-dev stt over a model root whose one processor folder is a damaged copy of src.
  void ExpectRefused(const char* processor, const fs::path& src, const SttDamage& c,
                     const char* failure) {
    SCOPED_TRACE(c.damage.name);
    const fs::path root = dir_ / "models";
    fs::remove_all(root);
    ASSERT_TRUE(ombrel::testing::DamagedCopy(src, root / "stt" / src.filename(), c.file,
                                             c.damage.damage));
    auto run = ombrel::testing::RunOmbrelDev({"stt", "--processor", processor, "--wav",
                                              speech_.wav.string(), "--models", root.string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(std::string("ombrel-dev stt: ") + failure + ": "));
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_TRUE(run.lines.empty());
  }

  // ombrel-dev stt over a model root whose processor folder holds a model that loads but fails
  // on every run: the run ends with the recogniser's error, not with the process.
  void ExpectFailsToRun(const char* processor, const fs::path& src, const char* file) {
    SCOPED_TRACE(std::string(processor) + " " + file);
    const fs::path root = dir_ / "models";
    fs::remove_all(root);
    ASSERT_TRUE(ombrel::testing::DamagedCopy(src, root / "stt" / src.filename(), file,
                                             Edit({"fails-at-run"})));
    auto run = ombrel::testing::RunOmbrelDev({"stt", "--processor", processor, "--wav",
                                              speech_.wav.string(), "--models", root.string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ombrel-dev stt: speech recognition failed: the speech "
                                   "runtime failed: "));
    EXPECT_TRUE(run.lines.empty());
  }

  ombrel::testing::TempDir dir_;
  ombrel::testing::TestModelPaths models_;
  ombrel::testing::SpeechFile speech_;
};

TEST_F(SttDamageTest, DamagedStreamingModelsAreRefused) {
  const SttDamage cases[] = {
      {{"encoder cut in half", CutFraction(0.5)}, "encoder-epoch-99-avg-1.onnx", "not an ONNX model"},
      {{"joiner overwritten", Overwrite(20, 40)}, "joiner-epoch-99-avg-1.onnx", "not an ONNX model"},
      {{"decoder replaced by text", Text("<html>404</html>")}, "decoder-epoch-99-avg-1.onnx",
       "not an ONNX model"},
      {{"no model type", Edit({"drop-meta", "model_type"})}, "encoder-epoch-99-avg-1.onnx",
       "metadata \"model_type\" is missing"},
      {{"a model type nobody loads", Edit({"set-meta", "model_type", "transformer"})},
       "encoder-epoch-99-avg-1.onnx", "\"transformer\", which the runtime cannot load"},
      {{"no chunk length", Edit({"drop-meta", "decode_chunk_len"})}, "encoder-epoch-99-avg-1.onnx",
       "metadata \"decode_chunk_len\" is missing"},
      {{"a negative layer count", Edit({"set-meta", "num_encoder_layers", "-1"})},
       "encoder-epoch-99-avg-1.onnx", "\"num_encoder_layers\" is \"-1\", not a count"},
      {{"no vocabulary size", Edit({"drop-meta", "vocab_size"})}, "decoder-epoch-99-avg-1.onnx",
       "metadata \"vocab_size\" is missing"},
      {{"features of another size", Edit({"input-dims", "0", "?,16,40"})},
       "encoder-epoch-99-avg-1.onnx", "has size 40 in dimension 2, want 80"},
      {{"a context of another size", Edit({"input-dims", "0", "?,3"})},
       "decoder-epoch-99-avg-1.onnx", "has size 3 in dimension 1, want 2"},
      {{"logits of another size", Edit({"output-dims", "0", "?,29"})},
       "joiner-epoch-99-avg-1.onnx", "has size 29 in dimension 1, want 28"},
      {{"fewer tokens than the vocabulary", Text("<blk> 0\nA 1\n")}, "tokens.txt",
       "2 tokens for a vocabulary of 28"},
      // Our checks pass it; the runtime throws while loading it.
      {{"an operator nobody implements", Edit({"unknown-op"})}, "joiner-epoch-99-avg-1.onnx",
       "the speech runtime failed"},
  };
  for (const SttDamage& c : cases) {
    ExpectRefused("processor-a", models_.streaming_dir, c, "failed to create STT recognizer");
  }
  // Our checks pass it and the runtime loads it; it fails on every run.
  ExpectFailsToRun("processor-a", models_.streaming_dir, "encoder-epoch-99-avg-1.onnx");
}

// The trained test recogniser, as processor-c loads it (model type "nemo_transducer").
TEST_F(SttDamageTest, DamagedOfflineTransducersAreRefused) {
  const fs::path trained =
      ombrel::testing::SourceDir() / "tests/fixtures/test-recogniser/stt" /
      "sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8";
  std::string tokens = ombrel::testing::ReadFile(trained / "tokens.txt");
  tokens.replace(tokens.find("<blk>"), 5, "<pad>");
  const SttDamage cases[] = {
      {{"encoder cut at half its length", CutFraction(0.5)}, "encoder.int8.onnx",
       "not an ONNX model"},
      {{"encoder's first 100,000 bytes", Cut(100000)}, "encoder.int8.onnx", "not an ONNX model"},
      {{"decoder overwritten", Overwrite(30, 64)}, "decoder.int8.onnx", "not an ONNX model"},
      {{"no vocabulary size", Edit({"drop-meta", "vocab_size"})}, "encoder.int8.onnx",
       "metadata \"vocab_size\" is missing"},
      {{"no prediction size", Edit({"drop-meta", "pred_hidden"})}, "encoder.int8.onnx",
       "metadata \"pred_hidden\" is missing"},
      {{"a normalisation nobody implements", Edit({"set-meta", "normalize_type", "all_features"})},
       "encoder.int8.onnx", "\"normalize_type\" is \"all_features\""},
      {{"a feature size that is no count", Edit({"set-meta", "feat_dim", "-80"})},
       "encoder.int8.onnx", "\"feat_dim\" is \"-80\", not a count"},
      {{"logits left open", Edit({"output-dims", "0", "1,1,1,?"})}, "joiner.int8.onnx",
       "leaves its last dimension open"},
      {{"logits of another vocabulary", Edit({"output-dims", "0", "1,1,1,30"})},
       "joiner.int8.onnx", "has 30 logits, the encoder's vocabulary 29"},
      {{"targets as int64", Edit({"input-type", "0", "7"})}, "decoder.int8.onnx",
       "holds int64, want int32"},
      {{"states of another size", Edit({"input-dims", "2", "1,?,64"})}, "decoder.int8.onnx",
       "has size 64 in dimension 2, want 192"},
      {{"no blank token", Text(tokens)}, "tokens.txt",
       "the blank \"<blk>\" must be the last token, ID 28"},
      {{"an operator nobody implements", Edit({"unknown-op"})}, "joiner.int8.onnx",
       "the speech runtime failed"},
  };
  for (const SttDamage& c : cases) {
    ExpectRefused("processor-c", trained, c, "failed to create offline STT recognizer");
  }
  ExpectFailsToRun("processor-c", trained, "encoder.int8.onnx");
}

// Whisper models are checked the same way before the runtime sees them. No real Whisper model
// can be had here: the checks run on Whisper-shaped graphs (tools/testmodels/damage.py).
TEST_F(SttDamageTest, WhisperModelsAreChecked) {
  for (const bool multilingual : {false, true}) {
    SCOPED_TRACE(multilingual ? "multilingual" : "English");
    const fs::path dir = dir_ / (multilingual ? "whisper" : "whisper.en");
    fs::create_directories(dir);
    const std::string cmd =
        (ombrel::testing::SourceDir() / "tools/testmodels/damage.py").string() + " --whisper " +
        dir.string() + (multilingual ? " 1" : " 0");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto good = sherpa::CheckWhisperModel(dir / "encoder.onnx", dir / "decoder.onnx", "de");
    ASSERT_TRUE(good.has_value()) << good.error().Message();
    EXPECT_EQ(good->multilingual, multilingual);
    auto other = sherpa::CheckWhisperModel(dir / "encoder.onnx", dir / "decoder.onnx", "it");
    EXPECT_EQ(other.has_value(), !multilingual) << "an English model ignores the language";

    const std::pair<ombrel::testing::ModelDamage, const char*> cases[] = {
        {{"no sot sequence", Edit({"drop-meta", "sot_sequence"})}, "\"sot_sequence\" is missing"},
        {{"no end token", Edit({"drop-meta", "eot"})}, "\"eot\" is missing"},
        {{"cut short", CutFraction(0.7)}, "not an ONNX model"},
        {{"no second output", Edit({"drop-output", "1"})}, "1 outputs, want 2"},
    };
    for (const auto& [d, error] : cases) {
      SCOPED_TRACE(d.name);
      ASSERT_TRUE(ombrel::testing::DamageFile(dir / "encoder.onnx", dir / "damaged.onnx", d.damage));
      auto r = sherpa::CheckWhisperModel(dir / "damaged.onnx", dir / "decoder.onnx", "en");
      ASSERT_FALSE(r.has_value());
      EXPECT_THAT(r.error().Message(), HasSubstr(error));
    }
  }
}

}  // namespace
}  // namespace ombrel::stt
