// ombrel-dev games pack validate and canonical on hand-written packs.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::gamepack {
namespace {

const char* kPack = R"(schemaVersion: 1
name: "Pack <b>&"
targetGame: Game
gameVersion: "1.0"
description: ""
playerActivity: ""
terminology: []
suggestedWakeWord: ""
defaultConfirmActions: []
definition:
  schema_version: 1
  actions:
    - id: fire
      description: Fire
      category: Combat
)";

TEST(GamesCommand, ValidatesAndPrintsCanonicalJson) {
  testing::TempDir dir;
  testing::WriteFile(dir / "pack.yaml", kPack);
  auto valid = testing::RunOmbrelDev({"games", "pack", "validate", (dir / "pack.yaml").string()});
  ASSERT_EQ(valid.exit_code, 0) << valid.err;
  ASSERT_EQ(valid.lines.size(), 1u);
  EXPECT_EQ(valid.lines[0],
            R"({"valid":true,"name":"Pack <b>&","targetGame":"Game","terminology":0,"actions":1})");

  auto canonical = testing::RunOmbrelDev({"games", "pack", "canonical", (dir / "pack.yaml").string()});
  ASSERT_EQ(canonical.exit_code, 0) << canonical.err;
  ASSERT_EQ(canonical.lines.size(), 1u);
  EXPECT_EQ(canonical.lines[0],
            R"({"schemaVersion":1,"name":"Pack <b>&","targetGame":"Game","gameVersion":"1.0",)"
            R"("description":"","playerActivity":"","terminology":[],"suggestedWakeWord":"",)"
            R"("defaultConfirmActions":[],"definition":{"schema_version":1,"actions":[{"id":"fire",)"
            R"("description":"Fire","category":"Combat"}]}})");
}

TEST(GamesCommand, ReportsTheReadersError) {
  testing::TempDir dir;
  testing::WriteFile(dir / "two.yaml", std::string(kPack) + "---\n");
  auto run = testing::RunOmbrelDev({"games", "pack", "validate", (dir / "two.yaml").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.err, "ombrel-dev games: content requires exactly one document\n");
  auto usage = testing::RunOmbrelDev({"games", "pack", "print"});
  EXPECT_EQ(usage.exit_code, 2);

  // A pack one byte past the limit is refused by the file's reader; one nested 40,000 deep is
  // refused by the content's reader, not by the stack running out.
  const struct {
    std::string content, err;
  } refused[] = {
      {std::string(kPack) + std::string(262145 - std::string(kPack).size(), '\n'),
       "ombrel-dev games: read pack: file too large (262145 bytes > 262144 max)\n"},
      {"a: " + std::string(40000, '[') + std::string(40000, ']'),
       "ombrel-dev games: content contains excessive nesting\n"},
  };
  for (const auto& c : refused) {
    testing::WriteFile(dir / "refused.yaml", c.content);
    auto got = testing::RunOmbrelDev({"games", "pack", "validate", (dir / "refused.yaml").string()});
    EXPECT_EQ(got.exit_code, 1) << c.err;
    EXPECT_EQ(got.err, c.err);
  }
}

TEST(GamesCommand, CreatesListsAndShowsLocalGamesOfAConfigurationFolder) {
  testing::TempDir dir;
  const std::string config = (dir / "config").string();
  auto created = testing::RunOmbrelDev({"games", "create", "Alpha Beta: Gamma!", "--config", config});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  ASSERT_EQ(created.lines.size(), 3u);
  EXPECT_TRUE(created.lines[0].starts_with(R"({"event":"ombrel:game-library-changed","payload":{"gameId":"local-alpha-beta-gamma",)"));
  EXPECT_TRUE(created.lines[1].starts_with(R"({"event":"ombrel:game-definitions-changed",)"));
  EXPECT_TRUE(std::filesystem::exists(dir / "config/game-definitions/local-alpha-beta-gamma.json"));

  auto list = testing::RunOmbrelDev({"games", "list", "--config", config});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  ASSERT_EQ(list.lines.size(), 2u);
  EXPECT_EQ(list.lines[0], "{\"id\":\"custom\",\"name\":\"Custom / Other\",\"icon\":\"\xF0\x9F\x8E\xAE\",\"source\":\"ombrel\"}");
  EXPECT_EQ(list.lines[1], R"({"id":"local-alpha-beta-gamma","name":"Alpha Beta: Gamma!","icon":"*","status":"active",)"
                           R"("source":"local","hasLocalDraft":true})");

  auto shown = testing::RunOmbrelDev({"games", "show", "local-alpha-beta-gamma", "--config", config});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(shown.lines.at(0).starts_with(R"({"gameId":"local-alpha-beta-gamma","revision":")"));
  auto unknown = testing::RunOmbrelDev({"games", "show", "nope", "--config", config});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "ombrel-dev games: unknown game: nope\n");
  EXPECT_EQ(testing::RunOmbrelDev({"games", "list"}).exit_code, 2);
}

// Eight programs creating one name on one configuration folder: eight games, eight IDs.
TEST(GamesCommand, CreationsAtOnceOnOneFolderEachGetAnID) {
  testing::TempDir dir;
  const std::string config = (dir / "config").string();
  std::vector<testing::DevRun> runs(8);
  std::vector<std::thread> threads;
  for (auto& r : runs) threads.emplace_back([&r, &config] { r = testing::RunOmbrelDev({"games", "create", "Race Game", "--config", config}); });
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const auto& r : runs) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string line = r.lines.at(0);
    const size_t at = line.find("\"gameId\":\"") + 10;
    ids.insert(line.substr(at, line.find('"', at) - at));
  }
  EXPECT_EQ(ids.size(), 8u);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "config/game-definitions")) {
    files += e.path().extension() == ".json";
  }
  EXPECT_EQ(files, 8u);
}

}  // namespace
}  // namespace ombrel::gamepack
