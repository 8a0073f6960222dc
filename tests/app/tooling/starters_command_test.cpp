// ombrel-dev starters generate, run as a child process against the fake gateway: a first run
// stores the answer's phrases in the sealed cache of DIR, a second run reuses them without a
// request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/tooling/starter_text.h"
#include "base/time/time.h"
#include "engine/gateway/fake_gateway.h"
#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::app {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;

const std::string kRequestID = "0b7d1f3a-2c4e-4f6a-9b8c-1d2e3f4a5b6c";

nlohmann::json Policy() {
  return {{"version", 1},
          {"game_id", "skygame"},
          {"speech_locale", "en-US"},
          {"response_locale", "en-US"},
          {"input_context_id", "si1_ctx"},
          {"input_policy_id", "lp1_in"},
          {"output_policy_id", "lp1_out"},
          {"producer_policy_ids", {"lp1_prod"}},
          {"output_producer_policy_ids", {"lp1_prod"}}};
}

// An answer to the request the program sent, with one phrase for its first action.
nlohmann::json AnswerTo(const nlohmann::json& sent) {
  const nlohmann::json& action = sent.at("actions").at(0);
  const base::Time now = base::Time::FromTimePoint(std::chrono::system_clock::now());
  return {{"request_id", kRequestID},
          {"version", 1},
          {"generation_version", "starter-generation-v2"},
          {"prompt_version", "starter-prompt-v3"},
          {"binding_scope_fingerprint", sent.at("binding_scope_fingerprint")},
          {"action_schema_fingerprint", sent.at("action_schema_fingerprint")},
          {"generated_at", base::FormatRFC3339(now)},
          {"expires_at", base::FormatRFC3339(now.Add(std::chrono::seconds(604800)))},
          {"status", "successful"},
          {"mappings",
           {{{"entry_id", starterEntryID(kRequestID, 1)},
             {"action_id", action.at("action_id")},
             {"action_type", action.at("action_type")},
             {"category", action.at("category")},
             {"kind", "exact"},
             {"phrase", "drop the wheels"},
             {"confidence", 0.8},
             {"keywords", nlohmann::json::array()},
             {"max_gap", 0},
             {"strict_order", false}}}},
          {"guide_entry_id", starterEntryID(kRequestID, 1)},
          {"classifier_used", false},
          {"input_policy_id", "lp1_in"},
          {"output_policy_id", "lp1_out"},
          {"producer_policy_id", "lp1_prod"}};
}

TEST(StartersCommand, StoresTheAnswerAndThenReusesIt) {
  ombrel::testing::TempDir dir;
  const auto keys = dir / "keys.yaml";
  ombrel::testing::WriteFile(keys, "schema_version: 1\nactions:\n"
                                   "- id: landing_gear\n  description: Landing gear\n"
                                   "  default_key: {key: l}\n");
  ombrel::testing::WriteFile(dir / "profiles.json", R"({"version": 10, "profiles": [{
    "id": "p1", "name": "Pilot", "game": "Sky Game", "gameId": "skygame",
    "linkedExecutables": [{"name": "sky.exe", "path": "C:\\Games\\Sky\\sky.exe", "matchType": "file_path"}],
    "bindingFiles": [{"id": "f", "filePath": ")" + keys.string() + R"(", "format": "yaml",
                      "enabled": true, "order": 0}]}]})");
  FakeGateway gw;
  gw.Script("/game-defs/resolve-policy", {FakeReply{200, Policy().dump()}});
  gw.Script("/ai-starter-commands", {FakeReply{503, R"({"error":"context_unavailable"})"}});
  const std::vector<std::string> args{"starters",   "generate", "--config", dir.path().string(),
                                      "--profile-id", "p1",     "--gateway", gw.url(),
                                      "--token",    "tok-1"};
  const std::map<std::string, std::string> env{{"XDG_DATA_HOME", (dir / "data").string()},
                                               {"XDG_CONFIG_HOME", (dir / "xdg").string()}};
  ombrel::testing::DevRun first = ombrel::testing::RunOmbrelDev(args, env);
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_NE(first.err.find("starter generation failed: context_unavailable"), std::string::npos)
      << first.err;
  nlohmann::json sent;
  for (const auto& e : gw.Exchanges()) {
    if (e.path == "/ai-starter-commands") sent = nlohmann::json::parse(e.body);
  }
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["executables"], (nlohmann::json{{{"executable_basename", "sky.exe"},
                                                  {"parent_folder_basename", "Sky"}}}));
  EXPECT_EQ(sent["input_context_id"], "si1_ctx");

  gw.Script("/ai-starter-commands", {FakeReply{200, AnswerTo(sent).dump()}});
  ombrel::testing::DevRun stored = ombrel::testing::RunOmbrelDev(args, env);
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  ASSERT_EQ(stored.lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(stored.lines[0])["event"], "ombrel:starter-generation-updated");
  nlohmann::json result = nlohmann::json::parse(stored.lines[1]);
  EXPECT_EQ(result["accepted"], 1);
  EXPECT_EQ(result["reused"], false);
  EXPECT_EQ(result["status"], "successful");

  const size_t requests = gw.Exchanges().size();
  ombrel::testing::DevRun reused = ombrel::testing::RunOmbrelDev(args, env);
  ASSERT_EQ(reused.exit_code, 0) << reused.err;
  ASSERT_EQ(reused.lines.size(), 1u);
  result = nlohmann::json::parse(reused.lines[0]);
  EXPECT_EQ(result["reused"], true);
  EXPECT_EQ(result["accepted"], 1);
  size_t starterRequests = 0;
  const auto exchanges = gw.Exchanges();
  for (size_t i = requests; i < exchanges.size(); ++i) {
    starterRequests += exchanges[i].path == "/ai-starter-commands" ? 1 : 0;
  }
  EXPECT_EQ(starterRequests, 0u) << "reuse sends no starter request";
}

TEST(StartersCommand, UsageErrors) {
  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"starters", "generate", "--config", "/tmp"}).exit_code, 2);
  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"starters", "list"}).exit_code, 2);
  EXPECT_EQ(ombrel::testing::RunOmbrelDev({"starters", "generate", "--config", "/tmp", "--gateway",
                                           "http://127.0.0.1:1", "--profile", "a",
                                           "--profile-id", "b"})
                .exit_code,
            2);
  ombrel::testing::TempDir dir;
  auto blank = ombrel::testing::RunOmbrelDev({"starters", "generate", "--config", dir.path().string(),
                                              "--gateway", "http://127.0.0.1:1", "--token", "t",
                                              "--profile-id", "  "});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_NE(blank.err.find("profile id required"), std::string::npos) << blank.err;
}

}  // namespace
}  // namespace ombrel::app
