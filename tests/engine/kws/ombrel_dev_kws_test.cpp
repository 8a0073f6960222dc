// ombrel-dev kws, run as a child process the way scripts run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::kws {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing::DevRun;

DevRun RunKws(const testing::TempDir&, const std::vector<std::string>& args) {
  std::vector<std::string> all{"kws"};
  all.insert(all.end(), args.begin(), args.end());
  return testing::RunOmbrelDev(all);
}

class OmbrelDevKwsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::GetTestModels(&models_)); }
  std::string Model() const { return models_.kws_dir.string(); }

  testing::TestModelPaths models_;
  testing::TempDir dir_;
};

TEST_F(OmbrelDevKwsTest, OneLinePerDetectionWithItsTime) {
  auto wav = dir_ / "tones.wav";
  ASSERT_TRUE(testing::MakeTones(wav, "open map hey ombrel computer", 0.3, 1.0));
  DevRun run = RunKws(dir_, {"--keywords", "hey ombrel", "--profile", "computer", "--wav",
                             wav.string(), "--model", Model()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u);
  auto first = nlohmann::json::parse(run.lines[0]);
  auto second = nlohmann::json::parse(run.lines[1]);
  EXPECT_EQ(first.at("keyword"), "system");
  EXPECT_EQ(second.at("keyword"), "profile");
  // "open map " is 9 tones of about 210 ms before the wake word's 10.
  int64_t t1 = first.at("time_ms"), t2 = second.at("time_ms");
  EXPECT_GT(t1, 300 + 19 * 200);
  EXPECT_LT(t1, 300 + 19 * 220 + 500);
  EXPECT_GT(t2, t1);
}

TEST_F(OmbrelDevKwsTest, SpeechFiresNothing) {
  testing::SpeechFile speech;
  ASSERT_TRUE(testing::MakeSpeech(dir_.path(), {"hey ombrel"}, &speech));
  DevRun run = RunKws(dir_, {"--keywords", "hey ombrel", "--wav", speech.wav.string(),
                             "--model", Model()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.lines, IsEmpty());
}

TEST_F(OmbrelDevKwsTest, Errors) {
  auto wav = dir_ / "tones.wav";
  ASSERT_TRUE(testing::MakeTones(wav, "hey"));
  DevRun run = RunKws(dir_, {"--keywords", "hey bob", "--wav", wav.string(), "--model", Model()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr(R"(system keyword "hey bob": word "bob" not found)"));
  run = RunKws(dir_, {"--keywords", "hey"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_THAT(run.err, HasSubstr("--wav is required"));
}

}  // namespace
}  // namespace ombrel::kws
