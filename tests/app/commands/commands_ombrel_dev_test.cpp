// ombrel-dev learned and corrections over a configuration folder: each run is a new process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

class CommandsOmbrelDevTest : public ::testing::Test {
 protected:
  ombrel::testing::DevRun Run(std::vector<std::string> args) {
    return ombrel::testing::RunOmbrelDev(args, env);
  }
  ombrel::testing::TempDir tmp;
  const std::string config = (tmp.path() / "config" / "ombrel").string();
  const std::map<std::string, std::string> env = {
      {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
      {"XDG_DATA_HOME", (tmp.path() / "data").string()}};
};

TEST_F(CommandsOmbrelDevTest, LearnedPhrasesAreListedDeletedAndClearedPerOwner) {
  const std::string profile =
      (ombrel::testing::SourceDir() / "tests/fixtures/resolver/profile.json").string();
  for (const char* text : {"drop the landing gear", "wheels down please"}) {
    auto learn = Run({"resolve", "--profile", profile, "--account", "acct-demo", "--text", text,
                      "--learn", "gear_down"});
    ASSERT_EQ(learn.exit_code, 0) << learn.err;
  }
  const std::string profile_id =
      json::parse(ombrel::testing::ReadFile(profile))["id"].get<std::string>();
  auto learned = [&](std::string action, std::string account, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"learned", action, "--config", config, "--account", account,
                                     "--profile-id", profile_id};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  };
  auto list = learned("list", "acct-demo");
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.lines.size(), 2u);
  EXPECT_EQ(json::parse(list.lines[0])["phrase"], "drop the landing gear");
  EXPECT_EQ(json::parse(list.lines[0])["action"], "gear_down");
  EXPECT_TRUE(learned("list", "acct-other").lines.empty());

  auto del = learned("delete", "acct-demo", {"--phrase", "drop the landing gear"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  list = learned("list", "acct-demo");
  ASSERT_EQ(list.lines.size(), 1u);
  EXPECT_EQ(json::parse(list.lines[0])["phrase"], "wheels down please");
  ASSERT_EQ(learned("clear", "acct-demo").exit_code, 0);
  EXPECT_TRUE(learned("list", "acct-demo").lines.empty());
  EXPECT_EQ(learned("delete", "acct-demo").exit_code, 2);  // no --phrase
  EXPECT_EQ(Run({"learned", "list", "--config", config}).exit_code, 2);
}

TEST_F(CommandsOmbrelDevTest, CorrectionsAreAddedOncePerPhraseAndRefuseOtherIDs) {
  auto created = Run({"profiles", "create", "Ship", "--config", config});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const std::string id = json::parse(created.lines.at(0))["id"];
  auto add = [&](std::string profile, std::string phrase, std::string correct) {
    return Run({"corrections", "add", "--config", config, "--profile-id", profile, "--phrase",
                phrase, "--wrong", "gear_up", "--correct", correct});
  };
  auto first = add(id, "Gear down!", "gear_down");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(first.lines.size(), 1u);
  const json stored = json::parse(first.lines[0]);
  EXPECT_EQ(stored["canonical_phrase"], "gear down");
  EXPECT_EQ(stored["owner_id"], "ombrel-dev");
  ASSERT_EQ(add(id, "gear  down", "gear_toggle").exit_code, 0);
  ASSERT_EQ(add(id, "flaps", "flaps_down").exit_code, 0);
  auto list = Run({"corrections", "list", "--config", config, "--profile-id", id});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.lines.size(), 2u);
  EXPECT_EQ(json::parse(list.lines[0])["correct_action"], "gear_toggle");

  // Another account's correction of the shared profile is not listed.
  const auto file = std::filesystem::path(config) / ("corrections_" + id + ".json");
  json stored_file = json::parse(ombrel::testing::ReadFile(file));
  json foreign = stored_file["items"][0];
  foreign["owner_id"] = "someone-else";
  foreign["phrase"] = foreign["canonical_phrase"] = "secret phrase";
  stored_file["items"].push_back(foreign);
  ombrel::testing::WriteFile(file, stored_file.dump());
  list = Run({"corrections", "list", "--config", config, "--profile-id", id});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.lines.size(), 2u);

  // A well-formed ID of no profile of the folder writes nothing.
  const std::string unknown = "6f1c2a9e-3b4d-4c5e-8f70-1a2b3c4d5e6f";
  auto missing = add(unknown, "gear", "x");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("profile not found: " + unknown), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(config) / ("corrections_" + unknown + ".json")));

  auto refused = add("../../settings", "gear", "x");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("invalid profile ID"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "config" / "settings.json"));
  EXPECT_EQ(Run({"corrections", "add", "--config", config, "--profile-id", id}).exit_code, 2);
}

// Programs adding corrections to one profile at once: every one is kept.
TEST_F(CommandsOmbrelDevTest, ConcurrentCorrectionsAreAllKept) {
  auto created = Run({"profiles", "create", "Ship", "--config", config});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  const std::string id = json::parse(created.lines.at(0))["id"];
  constexpr int kWriters = 8;
  std::vector<ombrel::testing::DevRun> runs(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      runs[i] = Run({"corrections", "add", "--config", config, "--profile-id", id, "--phrase",
                     "phrase " + std::string(1, char('a' + i)), "--wrong", "x", "--correct", "y"});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0) << run.err;
  auto list = Run({"corrections", "list", "--config", config, "--profile-id", id});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.lines.size(), size_t(kWriters));
}

}  // namespace
}  // namespace ombrel::app
