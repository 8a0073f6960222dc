// ombrel-dev bindings validate and merge on the fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/gateway/fake_gateway.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::bindings {
namespace {

using ::testing::HasSubstr;

std::string Fixture(const std::string& name) {
  return (testing::SourceDir() / "tests/fixtures/bindings" / name).string();
}

TEST(BindingsCommand, ValidatePrintsTheSummaryThenEachAction) {
  auto run = testing::RunOmbrelDev({"bindings", "validate", Fixture("ship_defaults.yaml")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 7u);
  EXPECT_THAT(run.lines[0], HasSubstr(R"("schemaVersion":1,"game":"my-ship","actionCount":6,)"
                                      R"("boundCount":5,"categories":{"combat":1,"flight":1,)"
                                      R"("ship_navigation":3},"warnings":[],"publicRules":"ok"})"));
  EXPECT_EQ(run.lines[1],
            R"({"id":"landing_gear","translations":{"de-DE":"Fahrwerk","fr-FR":"Train d'atterrissage"},)"
            R"("description":"Toggle the landing gear","category":"ship_navigation",)"
            R"("successiveCalls":"avoid","hasDefault":true,"defaultBinding":"LSHIFT+L"})");
  EXPECT_THAT(run.lines[2], HasSubstr(R"x("defaultBinding":"J (hold 2500ms)")x"));
  EXPECT_THAT(run.lines[3], HasSubstr(R"("defaultBinding":"JOY1_BUTTON5")"));
  EXPECT_THAT(run.lines[5], HasSubstr("\"defaultBinding\":\"landing_gear \u2192 lights\""));
  EXPECT_THAT(run.lines[6], HasSubstr(R"("hasDefault":false})"));
}

TEST(BindingsCommand, ValidateReportsTheFirstViolation) {
  testing::TempDir dir;
  testing::WriteFile(dir / "bad.yaml", "schema_version: 1\nactions:\n- id: a\n- id: a\n");
  auto run = testing::RunOmbrelDev({"bindings", "validate", (dir / "bad.yaml").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_EQ(run.err, "ombrel-dev bindings: duplicate action id \"a\"\n");
}

TEST(BindingsCommand, MergePrintsTheMergedYaml) {
  auto run = testing::RunOmbrelDev(
      {"bindings", "merge", Fixture("ship_local.yaml"), Fixture("ship_defaults.yaml")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.lines[0], "schema_version: 1");
  EXPECT_EQ(run.lines[1], "game: my-ship");
  std::string all;
  for (const std::string& l : run.lines) all += l + "\n";
  EXPECT_THAT(all, HasSubstr("- id: landing_gear\n"
                             "  translations:\n"
                             "    es-ES: Tren de aterrizaje\n"
                             "  description: Lower or raise the gear\n"
                             "  category: ship_navigation\n"
                             "  successiveCalls: avoid\n"
                             "  default_key:\n"));
  EXPECT_THAT(all, HasSubstr("- id: hail\n"
                             "  type: composite\n"
                             "  actions:\n"
                             "  - boost\n"
                             "  - fire\n"
                             "  inter_action_delay_ms: 120\n"
                             "  description: Hail the station\n"));
  // A composite that now names a composite is refused by the merge's final check.
  testing::TempDir dir;
  testing::WriteFile(dir / "top.yaml",
                     "schema_version: 1\nactions:\n- id: lights\n  type: composite\n"
                     "  actions: [boost, fire]\n");
  auto refused = testing::RunOmbrelDev({"bindings", "merge", "--game", "my-ship",
                                        (dir / "top.yaml").string(), Fixture("ship_defaults.yaml")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "ombrel-dev bindings: composite action \"approach\" cannot reference composite action \"lights\"\n");
}

TEST(BindingsCommand, ParsePrintsTheMapOrTheParsersError) {
  const std::string games = (testing::SourceDir() / "tests/fixtures/bindings/games").string();
  auto sc = testing::RunOmbrelDev(
      {"bindings", "parse", games + "/actionmaps.xml", "--game", "star-citizen"});
  ASSERT_EQ(sc.exit_code, 0) << sc.err;
  ASSERT_EQ(sc.lines.size(), 1u);
  EXPECT_THAT(sc.lines[0], HasSubstr(R"("spaceship_general.v_atc_request":{"type":"keyboard",)"
                                     R"("key":"N","modifiers":["LALT"],"activation_mode":"tap",)"));
  auto ini = testing::RunOmbrelDev({"bindings", "parse", games + "/keys.ini"});
  ASSERT_EQ(ini.exit_code, 0) << ini.err;
  EXPECT_THAT(ini.lines.at(0), HasSubstr(R"("fire":{"type":"keyboard","key":"SPACE","category":"combat"})"));
  auto xml = testing::RunOmbrelDev({"bindings", "parse", games + "/Custom.4.0.binds", "--format", "xml",
                                    "--game", "elite-dangerous"});
  EXPECT_EQ(xml.exit_code, 1);
  EXPECT_EQ(xml.err, "ombrel-dev bindings: unsupported format \u2014 use AI parsing or try a different file\n");

  // A file of action profiles without an action map: an empty map, and the parser's warning.
  testing::TempDir dir;
  testing::WriteFile(dir / "actionmaps.xml",
                     "<ActionMaps><ActionProfiles profileName=\"default\"></ActionProfiles></ActionMaps>");
  auto empty = testing::RunOmbrelDev(
      {"bindings", "parse", (dir / "actionmaps.xml").string(), "--game", "star-citizen"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.err, "ombrel-dev bindings: warning: no action map found: the file's root element "
                       "holds no <actionmap> element\n");
  EXPECT_EQ(empty.lines, std::vector<std::string>{"{}"});
}

TEST(BindingsCommand, ActiveAndHashOfAProfile) {
  testing::TempDir dir;
  const std::string file = (dir / "keys.yaml").string();
  testing::WriteFile(file, "schema_version: 1\nactions:\n- id: gear\n  default_key: {key: h}\n");
  testing::WriteFile(dir / "profiles.json",
                     R"({"version":10,"profiles":[{"id":"p1","gameId":"my-ship",)"
                     R"("includeGameDefaults":true,"gameDefaultsOrder":0,"bindingFiles":[)"
                     R"({"id":"f","filePath":")" + file + R"(","format":"yaml","enabled":true,"order":1}]}]})");
  const std::vector<std::string> base = {"--config", dir.path().string(), "--profile-id", "p1",
                                         "--defaults", Fixture("ship_defaults.yaml")};
  auto args = [&](const char* action) {
    std::vector<std::string> a = {"bindings", action};
    a.insert(a.end(), base.begin(), base.end());
    return a;
  };
  auto active = testing::RunOmbrelDev(args("active"));
  ASSERT_EQ(active.exit_code, 0) << active.err;
  ASSERT_EQ(active.lines.size(), 1u);
  EXPECT_THAT(active.lines[0], HasSubstr(R"("gear":{"type":"keyboard","key":"H",)"));
  EXPECT_THAT(active.lines[0],
              HasSubstr(R"("landing_gear":{"type":"keyboard","key":"L","modifiers":["LSHIFT"],)"
                        R"("activation_mode":"press","category":"ship_navigation","successiveCalls":"avoid"})"));
  EXPECT_THAT(active.lines[0], HasSubstr(R"("approach":{"type":"","category":"ship_navigation",)"));

  auto hash = testing::RunOmbrelDev(args("hash"));
  ASSERT_EQ(hash.exit_code, 0) << hash.err;
  ASSERT_EQ(hash.lines.size(), 1u);
  EXPECT_EQ(hash.lines[0].size(), std::string(R"({"hash":""})").size() + 64);
  testing::WriteFile(file, "schema_version: 1\nactions:\n- id: gear\n  default_key: {key: h}\n\n");
  auto edited = testing::RunOmbrelDev(args("hash"));
  EXPECT_NE(edited.lines.at(0), hash.lines[0]);

  auto unknown = testing::RunOmbrelDev({"bindings", "hash", "--config", dir.path().string(),
                                        "--profile-id", "nobody"});
  EXPECT_EQ(unknown.lines.at(0), R"({"hash":""})");
}

TEST(BindingsCommand, AIParseShowsThePreviewAndCommitsIt) {
  gateway::testing::FakeGateway gw;
  gw.Script("/ai-parse-bindings", {{.body = R"({"bindings":{"gear":{"key":"g"}}})"}});
  testing::TempDir dir;
  testing::WriteFile(dir / "controls.cfg", "gear = g\n");
  const std::string config = (dir / "config").string();
  std::vector<std::string> args = {"bindings", "ai-parse", (dir / "controls.cfg").string(), "--gateway",
                                   gw.url(), "--config", config, "--game", "elite", "--token", "t"};
  auto preview = testing::RunOmbrelDev(args);
  ASSERT_EQ(preview.exit_code, 0) << preview.err;
  ASSERT_EQ(preview.lines.size(), 2u);
  EXPECT_THAT(preview.lines[0], ::testing::MatchesRegex(
      R"(\{"actionCount":1,"categories":\{"uncategorized":1\},"format":"unknown","parserType":"llm",)"
      R"("previewId":"[0-9a-f]{32}"\})"));
  EXPECT_EQ(preview.lines[1], R"({"gear":{"type":"keyboard","key":"G","activation_mode":"press","category":"uncategorized","successiveCalls":"conditional"}})");
  EXPECT_FALSE(std::filesystem::exists(config));  // a preview writes nothing

  args.push_back("--commit");
  auto committed = testing::RunOmbrelDev(args);
  ASSERT_EQ(committed.exit_code, 0) << committed.err;
  ASSERT_EQ(committed.lines.size(), 3u);
  EXPECT_THAT(committed.lines[2], HasSubstr(config + "/bindings/llm-snapshots/"));
  EXPECT_EQ(gw.Exchanges().size(), 2u);

  auto signed_out = testing::RunOmbrelDev({"bindings", "ai-parse", (dir / "controls.cfg").string(),
                                           "--gateway", gw.url(), "--config", config});
  EXPECT_EQ(signed_out.exit_code, 1);
  EXPECT_EQ(signed_out.err, "ombrel-dev bindings: LLM parsing requires a signed-in user\n");
}

}  // namespace
}  // namespace ombrel::bindings
