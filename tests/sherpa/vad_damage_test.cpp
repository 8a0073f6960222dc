// Damaged Silero models: each is refused with an error, in the detector's creation and in
// ombrel-dev vad, and none can end the process (the runtime throws on some and ends the
// process on others).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sherpa/speech_fixture.h"
#include "sherpa/vad.h"
#include "testing/model_damage.h"
#include "testing/ombrel_dev.h"

namespace ombrel::sherpa {
namespace {

using ::testing::HasSubstr;
using testing::Cut;
using testing::CutFraction;
using testing::Edit;
using testing::Overwrite;
using testing::Text;

struct VadDamage {
  testing::ModelDamage damage;
  const char* model;  // from third_party/silero-vad
  const char* error;  // part of the error
};

const VadDamage kCases[] = {
    {{"first 100,000 bytes", Cut(100000)}, "silero_vad_v5.onnx", "not an ONNX model"},
    {{"half", CutFraction(0.5)}, "silero_vad_legacy.onnx", "not an ONNX model"},
    {{"overwritten inside", Overwrite(1000000, 64)}, "silero_vad_v5.onnx", "not an ONNX model"},
    {{"a text file", Text("version https://git-lfs.github.com/spec/v1\n")}, "silero_vad_v5.onnx",
     "not an ONNX model"},
    {{"state input renamed", Edit({"rename-input", "1", "h0"})}, "silero_vad_v5.onnx",
     "input 1 is \"h0\", want \"state\""},
    {{"an output gone", Edit({"drop-output", "1"})}, "silero_vad_v5.onnx",
     "3 inputs and 1 outputs, which is no Silero model"},
    {{"state of another size", Edit({"input-dims", "1", "2,?,64"})}, "silero_vad_v5.onnx",
     "has size 64 in dimension 2, want 128"},
    {{"legacy state of another size", Edit({"input-dims", "2", "2,?,128"})},
     "silero_vad_legacy.onnx", "has size 128 in dimension 2, want 64"},
    {{"rate as float", Edit({"input-type", "2", "1"})}, "silero_vad_v5.onnx",
     "holds float, want int64"},
    // Our checks pass it; the runtime throws while loading it.
    {{"an operator nobody implements", Edit({"unknown-op"})}, "silero_vad_v5.onnx",
     "the speech runtime failed"},
};

// Models that pass every check and load, but fail on every run.
const VadDamage kRunCases[] = {
    {{"loads but fails to run", Edit({"fails-at-run"})}, "silero_vad_v5.onnx",
     "voice activity detection failed: the speech runtime failed: "},
    {{"legacy model loads but fails to run", Edit({"fails-at-run"})}, "silero_vad_legacy.onnx",
     "voice activity detection failed: the speech runtime failed: "},
};

class VadDamageTest : public ::testing::Test {
 protected:
  std::filesystem::path Damaged(const VadDamage& c) {
    const auto src = testing::SourceDir() / "third_party/silero-vad" / c.model;
    const auto dst = dir_.path() / "damaged.onnx";
    EXPECT_TRUE(testing::DamageFile(src, dst, c.damage.damage));
    return dst;
  }
  testing::TempDir dir_;
};

TEST_F(VadDamageTest, EveryDamagedModelIsAnError) {
  for (const VadDamage& c : kCases) {
    SCOPED_TRACE(c.damage.name);
    VadConfig config;
    config.model = Damaged(c);
    auto vad = NewVoiceActivityDetector(config);
    ASSERT_FALSE(vad);
    EXPECT_THAT(vad.error().Message(), HasSubstr("create voice activity detector: "));
    EXPECT_THAT(vad.error().Message(), HasSubstr(c.error));
  }
}

TEST_F(VadDamageTest, OmbrelDevVadReportsEveryDamagedModelAndExits1) {
  testing::SpeechFile speech;
  ASSERT_TRUE(testing::MakeSpeech(dir_.path(), {"hello there"}, &speech));
  for (const VadDamage& c : kCases) {
    SCOPED_TRACE(c.damage.name);
    auto run = testing::RunOmbrelDev(
        {"vad", "--wav", speech.wav.string(), "--model", Damaged(c).string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr("create voice activity detector: "));
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_TRUE(run.lines.empty());
  }
}

}  // namespace
}  // namespace ombrel::sherpa

namespace ombrel::sherpa {
namespace {

TEST_F(VadDamageTest, AModelThatFailsToRunStopsTheDetectorWithAnError) {
  for (const VadDamage& c : kRunCases) {
    SCOPED_TRACE(c.damage.name);
    VadConfig config;
    config.model = Damaged(c);
    auto vad = NewVoiceActivityDetector(config);
    ASSERT_TRUE(vad) << vad.error().Message();
    const std::vector<float> silence(16000, 0.0f);
    base::Error err = vad->AcceptWaveform(silence);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    EXPECT_EQ(vad->AcceptWaveform(silence).Message(), err.Message()) << "stopped for good";
    EXPECT_EQ(vad->Flush().Message(), err.Message());
    EXPECT_FALSE(vad->Detected());
    EXPECT_FALSE(vad->PopSegment());
  }
}

TEST_F(VadDamageTest, OmbrelDevVadReportsAModelThatFailsToRunAndExits1) {
  testing::SpeechFile speech;
  ASSERT_TRUE(testing::MakeSpeech(dir_.path(), {"hello there"}, &speech));
  for (const VadDamage& c : kRunCases) {
    SCOPED_TRACE(c.damage.name);
    auto run = testing::RunOmbrelDev(
        {"vad", "--wav", speech.wav.string(), "--model", Damaged(c).string()});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.error));
    EXPECT_TRUE(run.lines.empty());
  }
}

}  // namespace
}  // namespace ombrel::sherpa
