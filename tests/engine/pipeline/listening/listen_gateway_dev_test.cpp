// ombrel-dev listen --gateway: a spoken phrase that misses locally is resolved through a fake
// gateway on loopback and the answer printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/gateway/fake_gateway.h"
#include "sherpa/speech_fixture.h"
#include "testing/ombrel_dev.h"
#include "testing/test_models.h"
#include "engine/pipeline/listening/listen_dev_fixture.h"
#include "testing/test_support.h"

namespace ombrel::engine {
namespace {

using testing::Lines;

const std::string kProducer = "lp1_" + std::string(64, 'd');

// The English resolve policy the fake gateway answers with, for a game ("" for none).
nlohmann::json Policy(const std::string& game) {
  nlohmann::json p = {{"version", 1},
                      {"speech_locale", "en-US"},
                      {"response_locale", "en-US"},
                      {"input_context_id", "si1_" + std::string(64, 'c')},
                      {"input_policy_id", "lp1_" + std::string(64, 'a')},
                      {"output_policy_id", "lp1_" + std::string(64, 'b')},
                      {"producer_policy_ids", {kProducer}},
                      {"output_producer_policy_ids", {kProducer}},
                      {"refresh_after_ms", 60000}};
  if (!game.empty()) p["game_id"] = game;
  return p;
}

// The gateway answers the policy request with policy and every resolve with answer.
void Serve(gateway::testing::FakeGateway& gw, const nlohmann::json& policy,
           const nlohmann::json& answer) {
  gw.Script("/game-defs/resolve-policy", {{200, policy.dump()}});
  gateway::testing::FakeReply reply{200, answer.dump()};
  reply.echoCommandID = true;
  gw.Script("/resolve", {reply});
}

TEST(PipelineListenGatewayDevTest, LocalMissIsResolvedThroughTheGateway) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  testing::HeldKeyRecording rec;
  ASSERT_NO_FATAL_FAILURE(testing::MakeHeldKeyRecording(dir.path(), "OPEN THE MAP", &rec));

  const nlohmann::json policy = Policy("");
  const nlohmann::json answer = {{"type", "communication"},
                                 {"tts_text", "The map is open"},
                                 {"policy_snapshot", policy},
                                 {"producer_policy_id", kProducer}};
  gateway::testing::FakeGateway gw;
  Serve(gw, policy, answer);

  auto run = ombrel::testing::RunOmbrelDev({"listen", "--wav", rec.wav.string(), "--ptt-script",
                                            rec.script.string(), "--models", models.root.string(),
                                            "--gateway", gw.url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(Lines(run, "gateway-policy").size(), 1u);
  EXPECT_EQ(Lines(run, "gateway-policy")[0].at("accepted"), true);
  const auto answers = Lines(run, "gateway-answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].at("transcript"), "open the map");
  EXPECT_EQ(answers[0].at("type"), "communication");
  EXPECT_EQ(answers[0].at("tts_text"), "The map is open");
  // Handled as the product handles it: logged and said.
  const auto logged = Lines(run, "ombrel:action-log");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].at("payload").at("resolvedAction"), "communication");
  const auto said = Lines(run, "speech");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].at("text"), "The map is open");
  std::vector<gateway::testing::FakeExchange> resolves;
  for (const auto& e : gw.Exchanges()) {
    if (e.path == "/resolve") resolves.push_back(e);
  }
  ASSERT_EQ(resolves.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(resolves[0].body).at("transcript"), "open the map");
  EXPECT_EQ(resolves[0].headers.at("authorization"), "Bearer ombrel-dev");
}


// With a profile, an answer that names one of its bindings is performed, said and learned from.
TEST(PipelineListenGatewayDevTest, GatewayActionIsPerformedSpokenAndLearned) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  testing::HeldKeyRecording rec;
  ASSERT_NO_FATAL_FAILURE(testing::MakeHeldKeyRecording(dir.path(), "OPEN THE MAP", &rec));
  const auto profile = dir.path() / "profile.json";
  std::ofstream(profile) << nlohmann::json{
      {"id", "dev-profile"},
      {"name", "Dev"},
      {"gameId", "custom"},
      {"manualCommands", nlohmann::json::array()},
      {"bindings", {{"jump", {{"type", "keyboard"}, {"key", "space"}, {"description", "Jump"}}}}}};

  const nlohmann::json policy = Policy("custom");
  const nlohmann::json answer = {
      {"type", "single_action"},
      {"tts_text", "Jumping"},
      {"commands", {{{"action_id", "jump"}, {"confidence", 0.9}}}},
      {"learning_allowed", true},
      {"new_rule", {{"phrase", "open the map"}, {"action_id", "jump"},
                    {"action_type", "single_action"}, {"confidence", 0.9},
                    {"input_policy_id", policy["input_policy_id"]},
                    {"output_policy_id", policy["output_policy_id"]},
                    {"producer_policy_id", kProducer}}},
      {"policy_snapshot", policy},
      {"producer_policy_id", kProducer}};
  gateway::testing::FakeGateway gw;
  Serve(gw, policy, answer);

  auto run = ombrel::testing::RunOmbrelDev(
      {"listen", "--wav", rec.wav.string(), "--ptt-script", rec.script.string(), "--models",
       models.root.string(), "--profile", profile.string(), "--gateway", gw.url()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Lines(run, "gateway-policy")[0].at("accepted"), true);
  ASSERT_EQ(Lines(run, "gateway-answer").size(), 1u);
  std::vector<std::string> keys;
  for (const auto& line : Lines(run, "input")) keys.push_back(line.value("key", ""));
  EXPECT_FALSE(keys.empty());
  for (const auto& key : keys) EXPECT_EQ(key, "space");
  const auto said = Lines(run, "speech");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].at("text"), "Jumping");
  const auto learned = Lines(run, "ombrel:cache-updated");
  ASSERT_EQ(learned.size(), 1u) << run.err;
  EXPECT_EQ(learned[0].at("payload").at("profileId"), "dev-profile");
}
}  // namespace
}  // namespace ombrel::engine
