// ombrel-dev profiles, and the stored profile for resolve (--config --profile-id).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;
using testing::RunOmbrelDev;

json Line(const testing::DevRun& run, size_t i = 0) {
  EXPECT_GT(run.lines.size(), i) << run.err;
  return run.lines.size() > i ? json::parse(run.lines[i]) : json();
}

TEST(ProfilesCommandTest, CreateShowUpdateActivateDelete) {
  testing::TempDir dir;
  const std::string config = dir.path().string();
  auto created = RunOmbrelDev({"profiles", "create", "Freighter", "--game", "elite", "--config", config});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const json p = Line(created);
  const std::string id = p["id"];
  EXPECT_EQ(p["name"], "Freighter");
  EXPECT_EQ(p["gameId"], "elite");
  EXPECT_FALSE(p.contains("accountId"));  // the tool claims nothing

  auto custom = RunOmbrelDev({"profiles", "create", "Mine", "--config", config});
  EXPECT_EQ(Line(custom)["gameId"], "custom");

  auto list = RunOmbrelDev({"profiles", "list", "--config", config});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.lines.size(), 2u);

  const auto patch = dir / "patch.json";
  testing::WriteFile(patch, R"({"name": "Renamed", "manualCommands": [{"id": "m", "phrase": "open the map", "action": "m", "actionType": "keyboard", "inputKind": "literal", "enabled": true}]})");
  auto updated = RunOmbrelDev({"profiles", "update", id, "--patch", patch.string(), "--config", config});
  ASSERT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(Line(updated)["name"], "Renamed");
  EXPECT_EQ(Line(RunOmbrelDev({"profiles", "show", id, "--config", config}))["manualCommands"][0]["phrase"],
            "open the map");

  // The stored profile resolves through the store's reader.
  auto resolved = RunOmbrelDev({"resolve", "--config", config, "--profile-id", id, "--text", "open the map"});
  ASSERT_EQ(resolved.exit_code, 0) << resolved.err;
  EXPECT_EQ(Line(resolved)["action"], "m");

  testing::WriteFile(patch, R"({"packConfirmationState": {}})");
  auto owned = RunOmbrelDev({"profiles", "update", id, "--patch", patch.string(), "--config", config});
  EXPECT_NE(owned.exit_code, 0);
  EXPECT_NE(owned.err.find("packConfirmationState is owned by ProfileService"), std::string::npos) << owned.err;

  auto active = RunOmbrelDev({"profiles", "activate", id, "--config", config});
  EXPECT_EQ(Line(active)["active"], true);

  auto deleted = RunOmbrelDev({"profiles", "delete", id, "--config", config});
  EXPECT_EQ(Line(deleted), json({{"deleted", id}}));
  auto missing = RunOmbrelDev({"profiles", "show", id, "--config", config});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("profile not found: " + id), std::string::npos);
}

// Programs pointed at one folder at once: each create is kept, none reports a success it lost.
TEST(ProfilesCommandTest, ConcurrentCreatesKeepEveryProfile) {
  testing::TempDir dir;
  const std::string config = dir.path().string();
  constexpr int kWriters = 8;
  std::vector<testing::DevRun> runs(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = RunOmbrelDev({"profiles", "create", "P" + std::to_string(i), "--config", config});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const testing::DevRun& run : runs) EXPECT_EQ(run.exit_code, 0) << run.err;
  auto list = RunOmbrelDev({"profiles", "list", "--config", config});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.lines.size(), size_t(kWriters));

  // Listing a folder that does not exist makes nothing.
  auto none = RunOmbrelDev({"profiles", "list", "--config", (dir / "missing").string()});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Commands that only read leave the configuration folder as they found it: no lock file.
TEST(ProfilesCommandTest, ReadingCommandsCreateNoFile) {
  testing::TempDir dir;
  const std::string config = dir.path().string();
  auto created = RunOmbrelDev({"profiles", "create", "Freighter", "--game", "elite", "--config", config});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const std::string id = Line(created)["id"];
  std::filesystem::remove(dir / "profiles.json.lock");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = names();
  const std::vector<std::vector<std::string>> reads = {
      {"profiles", "list", "--config", config},
      {"profiles", "show", id, "--config", config},
      {"corrections", "list", "--config", config, "--profile-id", id},
      {"bindings", "active", "--config", config, "--profile-id", id},
      {"learned", "list", "--config", config, "--account", "acc1", "--profile-id", id},
  };
  for (const auto& args : reads) {
    auto run = RunOmbrelDev(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << " " << args[1] << ": " << run.err;
    EXPECT_EQ(names(), before) << args[0] << " " << args[1] << " made a file";
  }
}

TEST(ProfilesCommandTest, UsageAndLoadErrors) {
  testing::TempDir dir;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"profiles", "list"},
           {"profiles", "rename", "x", "--config", dir.path().string()},
           {"profiles", "update", "x", "--config", dir.path().string()},
           {"profiles", "show", "--config", dir.path().string()}}) {
    EXPECT_EQ(RunOmbrelDev(args).exit_code, 2) << args[1];
  }
  testing::WriteFile(dir / "profiles.json", "garbage");
  auto run = RunOmbrelDev({"profiles", "list", "--config", dir.path().string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("failed to load profiles"), std::string::npos) << run.err;
  EXPECT_EQ(testing::ReadFile(dir / "profiles.json"), "garbage");
}

}  // namespace
}  // namespace ombrel::app
