// A Piper voice's configuration file: what synthesis reads from it and the files it refuses.
#include "piper/voice_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::piper {
namespace {

using ::testing::HasSubstr;

constexpr char kMinimal[] =
    R"({"audio":{"sample_rate":16000},"espeak":{"voice":"en-gb"},)"
    R"("phoneme_id_map":{"_":[0],"^":[1],"$":[2],"ə":[40,41]}})";

TEST(VoiceConfigTest, ReadsWhatSynthesisNeedsWithPipersDefaults) {
  auto c = ParseVoiceConfig(kMinimal);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->sampleRate, 16000);
  EXPECT_EQ(c->phonemeType, "espeak");
  EXPECT_EQ(c->espeakVoice, "en-gb");
  EXPECT_EQ(c->phonemeIDs.at(U'ə'), (std::vector<int64_t>{40, 41}));
  EXPECT_DOUBLE_EQ(c->noiseScale, 0.667);
  EXPECT_DOUBLE_EQ(c->lengthScale, 1.0);
  EXPECT_DOUBLE_EQ(c->noiseW, 0.8);
  EXPECT_EQ(c->numSpeakers, 1);
  auto tuned = ParseVoiceConfig(
      R"({"audio":{"sample_rate":22050},"espeak":{"voice":"de"},"num_speakers":3,)"
      R"("inference":{"noise_scale":0.5,"length_scale":1.2,"noise_w":null},)"
      R"("phoneme_id_map":{"_":[0],"^":[1],"$":[2]}})");
  ASSERT_TRUE(tuned) << tuned.error().Message();
  EXPECT_DOUBLE_EQ(tuned->noiseScale, 0.5);
  EXPECT_DOUBLE_EQ(tuned->lengthScale, 1.2);
  EXPECT_DOUBLE_EQ(tuned->noiseW, 0.8);
  EXPECT_EQ(tuned->numSpeakers, 3);
}

TEST(VoiceConfigTest, RefusesWhatWouldMisleadSynthesisNamingTheKey) {
  const std::string map = R"("phoneme_id_map":{"_":[0],"^":[1],"$":[2]})";
  const std::string voice = R"("espeak":{"voice":"en-us"})";
  const std::string rate = R"("audio":{"sample_rate":22050})";
  struct Case {
    std::string json;
    const char* says;
  };
  const std::vector<Case> cases{
      {"[1]", "not a JSON object"},
      {"{", "not a JSON object"},
      {"{" + voice + "," + map + "}", "audio.sample_rate is missing"},
      {R"({"audio":{"sample_rate":"22050"},)" + voice + "," + map + "}", "audio.sample_rate is missing"},
      {R"({"audio":{"sample_rate":50},)" + voice + "," + map + "}", "out of range"},
      {"{" + rate + "," + map + "}", "espeak.voice is missing"},
      {"{" + rate + R"(,"phoneme_type":"pinyin",)" + map + "}", "phoneme_type \"pinyin\" is not supported"},
      {"{" + rate + "," + voice + "}", "phoneme_id_map is missing"},
      {"{" + rate + "," + voice + R"(,"phoneme_id_map":{"_":[0],"^":[1]}})", "lacks \"$\""},
      {"{" + rate + "," + voice + R"(,"phoneme_id_map":{"_":[0],"^":[1],"$":[2],"ab":[3]}})", "not one character"},
      {"{" + rate + "," + voice + R"(,"phoneme_id_map":{"_":[0],"^":[1],"$":[-2]}})", "invalid id"},
      {"{" + rate + "," + voice + R"(,"phoneme_id_map":{"_":[0],"^":[1],"$":[]}})", "not a list of ids"},
      {"{" + rate + "," + voice + "," + map + R"(,"inference":{"length_scale":-1}})", "inference.length_scale"},
      {"{" + rate + "," + voice + "," + map + R"(,"num_speakers":0})", "num_speakers"},
  };
  for (const Case& c : cases) {
    auto got = ParseVoiceConfig(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_THAT(got.error().Message(), HasSubstr(c.says)) << c.json;
  }
}

TEST(VoiceConfigTest, IsFoundBesideTheModelUnderEitherName) {
  ombrel::testing::TempDir dir;
  ombrel::testing::WriteFile(dir / "v.onnx.json", kMinimal);
  EXPECT_TRUE(LoadVoiceConfig(dir / "v.onnx"));
  ombrel::testing::TempDir other;
  ombrel::testing::WriteFile(other / "v.json", kMinimal);
  EXPECT_TRUE(LoadVoiceConfig(other / "v.onnx"));
  auto none = LoadVoiceConfig(dir / "w.onnx");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("w.onnx.json"));
}

}  // namespace
}  // namespace ombrel::piper
