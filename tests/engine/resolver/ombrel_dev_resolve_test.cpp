// ombrel-dev resolve with an account: a learned rule outlives the process in the sealed cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "private_files_test_support.h"
#include "testing/ombrel_dev.h"

namespace ombrel::resolver::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test is one user's configuration folder; runs are separate processes.
class OmbrelDevResolveTest : public ::testing::Test {
 protected:
  ombrel::testing::DevRun Resolve(std::vector<std::string> args) {
    args.insert(args.begin(), {"resolve", "--profile", profile});
    return ombrel::testing::RunOmbrelDev(args, env);
  }

  ombrel::testing::TempDir tmp;
  const std::map<std::string, std::string> env = {
      {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
      {"XDG_DATA_HOME", (tmp.path() / "data").string()}};
  const std::string profile =
      (ombrel::testing::SourceDir() / "tests/fixtures/resolver/profile.json").string();
};

TEST_F(OmbrelDevResolveTest, ALearnedRuleResolvesInTheNextProcessFromTheSealedCache) {
  auto learn = Resolve(
      {"--account", "acct-demo", "--text", "drop the landing gear", "--learn", "gear_down"});
  ASSERT_EQ(learn.exit_code, 0) << learn.err;
  ASSERT_EQ(learn.lines.size(), 2u);
  EXPECT_THAT(learn.lines[0], HasSubstr(R"("learned":"drop the landing gear")"));

  // cache/owners/<64 hex>/<64 hex>.omc, 0600 in a 0700 folder, and nothing readable in it.
  const fs::path owners = tmp.path() / "config" / "ombrel" / "cache" / "owners";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(owners)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const std::regex hex64("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(files[0].parent_path().filename().string(), hex64));
  EXPECT_TRUE(std::regex_match(files[0].stem().string(), hex64));
  EXPECT_EQ(files[0].extension(), ".omc");
  EXPECT_EQ(ModeOf(files[0]), 0600u);
  EXPECT_EQ(ModeOf(files[0].parent_path()), 0700u);
  EXPECT_EQ(ombrel::testing::ReadFile(files[0]).find("landing"), std::string::npos);

  auto again = Resolve({"--account", "acct-demo", "--text", "Drop the landing gear!"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_THAT(again.lines[0], HasSubstr(R"("matched":true,"action":"gear_down")"));
  EXPECT_THAT(again.lines[0], HasSubstr(R"("cacheSource":"learned")"));

  auto stranger = Resolve({"--account", "acct-other", "--text", "drop the landing gear"});
  ASSERT_EQ(stranger.exit_code, 0) << stranger.err;
  EXPECT_THAT(stranger.lines.at(0), HasSubstr(R"("matched":false)"));
}

// A phrase that names a duration the rule does not carry is never learned: the tool says so
// and why, and a later run finds nothing.
TEST_F(OmbrelDevResolveTest, APhraseTheSaveDropsIsReportedAsNotLearned) {
  auto learn = Resolve(
      {"--account", "acct-demo", "--text", "hold boost for 3 seconds", "--learn", "boost"});
  ASSERT_EQ(learn.exit_code, 0) << learn.err;
  ASSERT_EQ(learn.lines.size(), 2u);
  EXPECT_THAT(learn.lines[0], HasSubstr(R"({"not_learned":"hold boost for 3 seconds",)"
                                        R"("action":"boost","reason":"the phrase names a duration)"));
  EXPECT_THAT(learn.lines[0], ::testing::Not(HasSubstr(R"("learned")")));
  EXPECT_THAT(learn.lines[1], HasSubstr(R"("matched":false)"));

  auto again = Resolve({"--account", "acct-demo", "--text", "hold boost for 3 seconds"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.lines.at(0), HasSubstr(R"("matched":false)"));
}

// With --config the sealed cache lives in that configuration folder, as the application keeps
// it there, and nothing is written to the user's own folder.
TEST_F(OmbrelDevResolveTest, WithAConfigFolderTheLearnedCacheIsStoredInIt) {
  const fs::path config = tmp.path() / "other-config";
  fs::create_directories(config);
  ombrel::testing::WriteFile(config / "profiles.json",
                             R"({"version": 10, "profiles": [)" + ombrel::testing::ReadFile(profile) + "]}");
  const std::string id = "0b7c5d2e-4a61-4f0e-9d38-1f2a3b4c5d6e";
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"resolve", "--config", config.string(), "--profile-id", id,
                                     "--account", "acct-demo"};
    args.insert(args.end(), more.begin(), more.end());
    return ombrel::testing::RunOmbrelDev(args, env);
  };
  auto learn = run({"--text", "drop the landing gear", "--learn", "gear_down"});
  ASSERT_EQ(learn.exit_code, 0) << learn.err;
  EXPECT_THAT(learn.lines.at(0), HasSubstr(R"("learned":"drop the landing gear")"));
  EXPECT_TRUE(fs::is_directory(config / "cache" / "owners"));
  EXPECT_FALSE(fs::exists(tmp.path() / "config" / "ombrel" / "cache"));

  auto again = run({"--text", "drop the landing gear"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(again.lines.at(0), HasSubstr(R"("cacheSource":"learned")"));
}

}  // namespace
}  // namespace ombrel::resolver::testing
