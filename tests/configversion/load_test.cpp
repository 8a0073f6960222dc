#include "configversion/load.h"

#include <sys/stat.h>


#include <gtest/gtest.h>

#include "configversion/chains.h"
#include "configversion/errors.h"
#include "testing/test_support.h"

namespace ombrel::configversion {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::vector<std::string> FilesIn(const fs::path& dir) { return testing::NamesStartingWith(dir, ""); }

const std::string kSettingsV8 =
    R"({"analytics":{"anonymousStatistics":"unset","anonymousStatisticsEpoch":1,"productAnalyticsEpoch":1},)"
    R"("gameDiscovery":{"scanRoots":[]},"setupComplete":true,"setupState":"configured","version":8,)"
    R"("voice":{"responseLanguage":""}})";

TEST(LoadAndMigrateTest, AnOldFileIsBackedUpMigratedAndWrittenBack) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  WriteFile(file, R"({"setupComplete":true})");
  auto out = LoadAndMigrate(file, SettingsChain());
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(**out, kSettingsV8);
  EXPECT_EQ(ReadFile(file), kSettingsV8);
  EXPECT_EQ(ReadFile(tmp / "settings.json.v0.bak"), R"({"setupComplete":true})");
  EXPECT_EQ(FilesIn(tmp.path()), (std::vector<std::string>{"settings.json", "settings.json.v0.bak"}));
  EXPECT_EQ(testing::FileMode(file), 0600u);

  // Current now: returned as read, nothing written.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  out = LoadAndMigrate(file, SettingsChain());
  ASSERT_TRUE(out);
  EXPECT_EQ(**out, kSettingsV8);
  EXPECT_EQ(testing::FileMode(file), 0640u) << "a current file is not rewritten";
}

TEST(LoadAndMigrateTest, TheFirstBackupOfAVersionIsKept) {
  TempDir tmp;
  const fs::path file = tmp / "settings.json";
  WriteFile(file, R"({"version":2,"n":"first"})");
  // The write-back fails: the file stays, the backup is made.
  const WriteFunc failing = [](const fs::path&, std::string_view) { return base::Error::New("disk full"); };
  auto out = loadAndMigrate(file, SettingsChain(), failing);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "write migrated " + file.string() + ": disk full");
  EXPECT_EQ(ReadFile(file), R"({"version":2,"n":"first"})");
  EXPECT_EQ(ReadFile(tmp / "settings.json.v2.bak"), R"({"version":2,"n":"first"})");

  // Another attempt from the same version leaves that backup alone.
  WriteFile(file, R"({"version":2,"n":"second"})");
  ASSERT_TRUE(LoadAndMigrate(file, SettingsChain()));
  EXPECT_EQ(ReadFile(tmp / "settings.json.v2.bak"), R"({"version":2,"n":"first"})");

  // A later migration from another version adds its own backup.
  WriteFile(file, R"({"version":5})");
  ASSERT_TRUE(LoadAndMigrate(file, SettingsChain()));
  EXPECT_EQ(ReadFile(tmp / "settings.json.v5.bak"), R"({"version":5})");
  EXPECT_EQ(FilesIn(tmp.path()),
            (std::vector<std::string>{"settings.json", "settings.json.v2.bak", "settings.json.v5.bak"}));
}

TEST(LoadAndMigrateTest, FailuresLeaveTheFileByteForByte) {
  const struct {
    std::string name;
    const MigrationChain* chain;
    std::string data;
    std::string error;
    bool backup;  // the failure comes after the backup
  } cases[] = {
      {"newer", &ProfilesChain(), "{\"version\":11}\n",
       "configuration version is newer than supported: profiles: file version 11 is newer than supported version 10",
       false},
      {"garbage", &SettingsChain(), "garbage",
       "invalid configuration JSON: read version: invalid character 'g' looking for beginning of value", false},
      {"empty", &SettingsChain(), "", "invalid configuration JSON: read version: unexpected end of JSON input",
       false},
      {"a failing step", &SettingsChain(), R"({"version":1,"setupComplete":"yes"})",
       "settings: migrating v1 → v2: json: cannot unmarshal string into a boolean", true},
      {"a bare array that is not JSON", &ProfilesChain(), "[{",
       "profiles: migrating v0 → v1: unmarshal profiles array: unexpected end of JSON input", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "data.json";
    WriteFile(file, c.data);
    auto out = LoadAndMigrate(file, *c.chain);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), c.error);
    EXPECT_EQ(ReadFile(file), c.data);
    std::vector<std::string> want{"data.json"};
    if (c.backup) want.push_back("data.json.v" + std::to_string(*readVersion(c.data)) + ".bak");
    EXPECT_EQ(FilesIn(tmp.path()), want);
  }
}

TEST(LoadAndMigrateTest, MissingAndUnreadableFiles) {
  TempDir tmp;
  auto out = LoadAndMigrate(tmp / "profiles.json", ProfilesChain());
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->has_value());
  EXPECT_TRUE(FilesIn(tmp.path()).empty());

  fs::create_directory(tmp / "profiles.json");
  out = LoadAndMigrate(tmp / "profiles.json", ProfilesChain());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "read " + (tmp / "profiles.json").string() + ": not a regular file");
}

TEST(LoadAndMigrateTest, WhatIsNoStoredFileFailsAtOnceWithOnePathAndTheReason) {
  TempDir tmp;
  const fs::path fifo = tmp / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would never return
  auto out = LoadAndMigrate(fifo, SettingsChain());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "read " + fifo.string() + ": not a regular file");

  // Far above any real settings file; refused before it is read, the file left as it was. A
  // profiles file that size is read: a profile of a hundred thousand commands is larger still.
  TempDir other;
  const auto padded = [](std::string head) {
    head.append((16u << 20) + 1 - head.size() - 1, ' ');
    return head + "}";
  };
  const fs::path big = other / "settings.json";
  const std::string bytes = padded(R"({"version":1)");
  ASSERT_EQ(bytes.size(), (16u << 20) + 1);
  WriteFile(big, bytes);
  out = LoadAndMigrate(big, SettingsChain());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(),
            "read " + big.string() + ": file too large (16777217 bytes > 16777216 max)");
  EXPECT_EQ(fs::file_size(big), bytes.size());
  EXPECT_EQ(FilesIn(other.path()), (std::vector<std::string>{"settings.json"}));

  const fs::path profiles = other / "profiles.json";
  WriteFile(profiles, padded(R"({"version":10,"profiles":[])"));
  out = LoadAndMigrate(profiles, ProfilesChain());
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->value().size(), (16u << 20) + 1);
}

TEST(BackupTest, MadeOnceFromTheFileAndNeverOverAnything) {
  TempDir tmp;
  const fs::path file = tmp / "profiles.json";
  auto err = BackupBeforeMigration(file, 3);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "backup read: open " + file.string() + ": no such file or directory");

  WriteFile(file, "[]");
  ASSERT_FALSE(BackupBeforeMigration(file, 0));
  EXPECT_EQ(BackupPath(file, 0), tmp / "profiles.json.v0.bak");
  EXPECT_EQ(ReadFile(tmp / "profiles.json.v0.bak"), "[]");
  // Anything under the name counts, a dangling link included.
  fs::create_symlink(tmp / "nowhere", tmp / "profiles.json.v1.bak");
  ASSERT_FALSE(BackupBeforeMigration(file, 1));
  EXPECT_TRUE(fs::is_symlink(tmp / "profiles.json.v1.bak"));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

}  // namespace
}  // namespace ombrel::configversion
