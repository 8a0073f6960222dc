// ombrel-dev kws, run as a child process the way scripts run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sherpa/speech_fixture.h"
#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::kws {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct DevRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string err;
};

DevRun RunKws(const testing::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = testing::ShellQuote(OMBREL_BINARY_DIR "/bin/ombrel-dev") + " kws";
  for (const auto& a : args) cmd += " " + testing::ShellQuote(a);
  auto err_path = dir / "stderr.txt";
  cmd += " 2>" + testing::ShellQuote(err_path.string());
  DevRun run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  run.err = testing::ReadFile(err_path);
  return run;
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
