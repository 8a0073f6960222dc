// ombrel-dev config migrate over a folder of files from older builds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::configversion {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

TEST(ConfigMigrateCommandTest, MigratesEachFileOnceAndLeavesANewerOneAlone) {
  testing::TempDir dir;
  const fs::path fixtures = testing::SourceDir() / "tests/fixtures/config";
  fs::copy_file(fixtures / "settings.v0.json", dir / "settings.json");
  fs::copy_file(fixtures / "personalities.v0.json", dir / "personalities.json");
  fs::copy_file(fixtures / "corrections.v0.json", dir / "corrections_p1.json");
  WriteFile(dir / "corrections_p2.json", R"({"version":1,"items":[]})");
  WriteFile(dir / "profiles.json", "{\"version\":11,\"profiles\":[]}\n");

  auto run = testing::RunOmbrelDev({"config", "migrate", "--config", dir.path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("1 file(s) could not be migrated"), std::string::npos) << run.err;
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(run.lines[0]),
            nlohmann::json::parse(R"({"file":"settings.json","chain":"settings","found":0,"written":8,"backup":"settings.json.v0.bak"})"));
  EXPECT_EQ(nlohmann::json::parse(run.lines[1]),
            nlohmann::json::parse(
                R"({"file":"profiles.json","chain":"profiles","found":11,"written":null,"backup":null,)"
                R"("error":"configuration version is newer than supported: profiles: file version 11 is newer than supported version 10"})"));
  EXPECT_EQ(nlohmann::json::parse(run.lines[2])["written"], 1);
  EXPECT_EQ(nlohmann::json::parse(run.lines[3])["file"], "corrections_p1.json");
  EXPECT_EQ(nlohmann::json::parse(run.lines[4]),
            nlohmann::json::parse(R"({"file":"corrections_p2.json","chain":"corrections","found":1,"written":null,"backup":null})"));
  EXPECT_EQ(ReadFile(dir / "profiles.json"), "{\"version\":11,\"profiles\":[]}\n");
  EXPECT_EQ(ReadFile(dir / "settings.json") + "\n", ReadFile(fixtures / "settings.v0.migrated.json"));

  // A second run finds everything current and makes no backup.
  fs::remove(dir / "profiles.json");
  run = testing::RunOmbrelDev({"config", "migrate", "--config", dir.path().string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 4u);
  for (const std::string& line : run.lines) {
    auto j = nlohmann::json::parse(line);
    EXPECT_TRUE(j["written"].is_null()) << line;
    EXPECT_TRUE(j["backup"].is_null()) << line;
  }
}

// A versioned file that is not a regular file is named with the reason, not passed over as if
// the folder had none.
TEST(ConfigMigrateCommandTest, AFileThatIsNotARegularFileIsReported) {
  testing::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "settings.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "profiles.json");
  ASSERT_EQ(mkfifo((dir / "corrections_p1.json").c_str(), 0600), 0);

  auto run = testing::RunOmbrelDev({"config", "migrate", "--config", dir.path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("3 file(s) could not be migrated"), std::string::npos) << run.err;
  ASSERT_EQ(run.lines.size(), 3u) << run.err;
  for (const std::string& line : run.lines) {
    auto j = nlohmann::json::parse(line);
    EXPECT_NE(j.value("error", "").find("not a regular file"), std::string::npos) << line;
  }
}

TEST(ConfigMigrateCommandTest, Usage) {
  EXPECT_EQ(testing::RunOmbrelDev({"config"}).exit_code, 2);
  EXPECT_EQ(testing::RunOmbrelDev({"config", "migrate"}).exit_code, 2);
  EXPECT_EQ(testing::RunOmbrelDev({"config", "migrate", "--config", "/nonexistent/x"}).exit_code, 1);
}

}  // namespace
}  // namespace ombrel::configversion
