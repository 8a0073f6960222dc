#include "platform/folders/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "platform/folders/executable_path.h"

namespace ombrel::platform {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

EnvLookup Lookup(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

struct FolderCase {
  const char* name;
  Env env;
  std::string config;      // ConfigDir
  std::string local_data;  // LocalAppDataDir; "" when it must fail
  std::string temp;        // TempDir
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class FoldersTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FoldersTest, ResolvesFromEnvironment) {
  const FolderCase& c = GetParam();
  EnvLookup env = Lookup(c.env);
  EXPECT_EQ(ConfigDir(env), c.config);
  EXPECT_EQ(TempDir(env), c.temp);
  auto local = LocalAppDataDir(env);
  auto updates = UpdatesCacheDir(env);
  if (c.local_data.empty()) {
    EXPECT_FALSE(local);
    ASSERT_FALSE(updates);
    EXPECT_TRUE(updates.error().Message().starts_with("updates cache folder: "));
  } else {
    ASSERT_TRUE(local) << local.error().Message();
    EXPECT_EQ(*local, c.local_data);
    ASSERT_TRUE(updates) << updates.error().Message();
    EXPECT_EQ(*updates, std::filesystem::path(c.local_data) / "ombrel/updates");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldersTest,
    ::testing::Values(
        FolderCase{"XdgWins",
                   {{"XDG_CONFIG_HOME", "/x/cfg"},
                    {"XDG_DATA_HOME", "/x/data"},
                    {"HOME", "/home/u"},
                    {"TMPDIR", "/x/tmp"}},
                   "/x/cfg/ombrel",
                   "/x/data",
                   "/x/tmp"},
        FolderCase{"HomeFallback",
                   {{"HOME", "/home/u"}},
                   "/home/u/.config/ombrel",
                   "/home/u/.local/share",
                   "/tmp"},
        FolderCase{"RelativeAndEmptyIgnored",
                   {{"XDG_CONFIG_HOME", "cfg"},
                    {"XDG_DATA_HOME", ""},
                    {"HOME", "/home/u"},
                    {"TMPDIR", "tmp"}},
                   "/home/u/.config/ombrel",
                   "/home/u/.local/share",
                   "/tmp"},
        FolderCase{"NothingUsable", {{"HOME", "home/u"}}, "ombrel", "", "/tmp"},
        FolderCase{"Empty", {}, "ombrel", "", "/tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessEnvTest, ReadsTheProcessEnvironment) {
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(ProcessEnv("PATH"), std::string(std::getenv("PATH")));
  EXPECT_EQ(ProcessEnv("OMBREL_SURELY_UNSET_VARIABLE"), std::nullopt);
}

TEST(ExecutablePathTest, NamesThisTestProgram) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  auto dir = ExecutableDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, path->parent_path());
}

}  // namespace
}  // namespace ombrel::platform
