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

TEST(PipelineListenGatewayDevTest, LocalMissIsResolvedThroughTheGateway) {
  ombrel::testing::TestModelPaths models;
  ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
  ombrel::testing::TempDir dir;
  testing::HeldKeyRecording rec;
  ASSERT_NO_FATAL_FAILURE(testing::MakeHeldKeyRecording(dir.path(), "OPEN THE MAP", &rec));

  const std::string producer = "lp1_" + std::string(64, 'd');
  const nlohmann::json policy = {{"version", 1},
                                 {"speech_locale", "en-US"},
                                 {"response_locale", "en-US"},
                                 {"input_context_id", "si1_" + std::string(64, 'c')},
                                 {"input_policy_id", "lp1_" + std::string(64, 'a')},
                                 {"output_policy_id", "lp1_" + std::string(64, 'b')},
                                 {"producer_policy_ids", {producer}},
                                 {"output_producer_policy_ids", {producer}},
                                 {"refresh_after_ms", 60000}};
  const nlohmann::json answer = {{"type", "communication"},
                                 {"tts_text", "The map is open"},
                                 {"policy_snapshot", policy},
                                 {"producer_policy_id", producer}};
  gateway::testing::FakeGateway gw;
  gw.Script("/game-defs/resolve-policy", {{200, policy.dump()}});
  gateway::testing::FakeReply reply{200, answer.dump()};
  reply.echoCommandID = true;
  gw.Script("/resolve", {reply});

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
  EXPECT_TRUE(Lines(run, "ombrel:action-log").empty());  // nothing failed before dispatch
  std::vector<gateway::testing::FakeExchange> resolves;
  for (const auto& e : gw.Exchanges()) {
    if (e.path == "/resolve") resolves.push_back(e);
  }
  ASSERT_EQ(resolves.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(resolves[0].body).at("transcript"), "open the map");
  EXPECT_EQ(resolves[0].headers.at("authorization"), "Bearer ombrel-dev");
}

}  // namespace
}  // namespace ombrel::engine
