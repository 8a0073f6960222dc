// The one-time gateway command test: how the gateway's proposal is checked against the bindings
// that were sent, and the whole prepare-and-execute run against a fake gateway on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/shell/bridge/bridge_args.h"
#include "app/voiceengine/tooling/gateway_command_test.h"
#include "engine/gateway/fake_gateway.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

engine::BindingCatalogue Bindings() {
  return {{"jump", json{{"description", "Jump"}}},
          {"crouch", json{{"description", "Crouch"}}},
          {"slide", json{{"description", "Slide"}, {"composite", {{"actions", {"jump", "crouch"}}}}}}};
}

gateway::AIResponse Answer(std::string type, json commands) {
  gateway::AIResponse r;
  r.Type = std::move(type);
  r.Commands = commands.dump();
  return r;
}

// The answer as a value to look into, and as the bridge sends it.
json AsJson(const gatewayTestResult& r) { return RecordJson(r).value(); }
std::string Bytes(const json& r) { return r.dump(); }
std::string Bytes(const gatewayTestResult& r) { return Bytes(AsJson(r)); }

TEST(GatewayTestResponseTest, ProposalsAreCheckedAgainstTheBindingsSent) {
  const json composite = {{"actions", {"jump", "crouch"}}, {"confidence", 0.8}};
  auto delayed = [&](int64_t ms) {
    json c = composite;
    c["inter_action_delay_ms"] = ms;
    return json::array({c});
  };
  struct Case {
    const char* name;
    gateway::AIResponse response;
    bool drafting;
    bool matched;
    std::string action, actionType, blocked;
    bool description;
  };
  const std::vector<Case> cases = {
      {"bound single", Answer("single_action", {{{"action_id", "jump"}, {"confidence", 0.9}}}), false, true,
       "jump", "single_action", "", false},
      {"unbound single", Answer("single_action", {{{"action_id", "fly"}}}), false, false, "fly", "single_action",
       "unknown_single_action", true},
      {"composite", Answer("composite_action", {composite}), false, true, "jump + crouch", "composite_action", "",
       false},
      {"delay 10000", Answer("composite_action", delayed(10'000)), false, true, "jump + crouch",
       "composite_action", "", false},
      {"delay 10001", Answer("composite_action", delayed(10'001)), false, false, "", "composite_action",
       "invalid_composite_action", false},
      {"negative delay", Answer("composite_action", delayed(-1)), false, false, "", "composite_action",
       "invalid_composite_action", false},
      {"same action twice", Answer("composite_action", {{{"actions", {"jump", "jump"}}}}), false, false, "",
       "composite_action", "invalid_composite_action", false},
      {"composite child", Answer("composite_action", {{{"actions", {"jump", "slide"}}}}), false, false, "",
       "composite_action", "unknown_composite_child", true},
      {"sequences disabled", Answer("multi_action", json::array()), false, false, "", "sequence",
       "sequences_disabled", true},
      {"sequence", Answer("multi_action", {{{"sequence", {{{"type", "command"}, {"command_name", "jump"}}}},
                                            {"sequence_name", "hop"}}}),
       true, true, "hop", "sequence", "", false},
      {"sequence without command", Answer("multi_action", {{{"sequence", {{{"type", "wait"}, {"duration_ms", 5}}}},
                                                            {"sequence_name", "idle"}}}),
       true, false, "", "sequence", "sequence_without_bound_action", true},
      {"sequence unbound", Answer("multi_action", {{{"sequence", {{{"type", "command"}, {"command_name", "fly"}}}}}}),
       true, false, "", "sequence", "unknown_sequence_action", true},
      {"communication", Answer("communication", json::array()), false, true, "", "communication", "", false},
      {"unreadable commands", Answer("single_action", json::array()), false, false, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gatewayTestResult answer = gatewayTestDefaults();
    applyGatewayTestResponse(answer, Bindings(), c.response, c.drafting);
    const json r = AsJson(answer);
    EXPECT_EQ(r["matched"], c.matched);
    EXPECT_EQ(r["action"], c.action);
    EXPECT_EQ(r["actionType"], c.actionType);
    EXPECT_EQ(r["source"], "gateway");
    EXPECT_EQ(r.value("policyBlocked", ""), c.blocked);
    EXPECT_EQ(r.contains("description"), c.description);
  }
}

TEST(GatewayTestResponseTest, EachAnswerKeepsItsKeysAndBytes) {
  struct Case {
    const char* name;
    gateway::AIResponse response;
    bool drafting;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"bound single", Answer("single_action", {{{"action_id", "jump"}, {"confidence", 0.9}}}), false,
       R"({"action":"jump","actionType":"single_action","confidence":0.9,"matched":true,)"
       R"("source":"gateway","type":""})"},
      {"unbound single", Answer("single_action", {{{"action_id", "fly"}}}), false,
       R"({"action":"fly","actionType":"single_action","confidence":0,)"
       R"("description":"Gateway returned an action ID not found in current bindings",)"
       R"("matched":false,"policyBlocked":"unknown_single_action","source":"gateway",)"
       R"("type":""})"},
      {"composite", Answer("composite_action", {{{"actions", {"jump", "crouch"}}, {"confidence", 0.75}}}), false,
       R"({"action":"jump + crouch","actionType":"composite_action","actions":["jump",)"
       R"("crouch"],"confidence":0.75,"matched":true,"source":"gateway","type":""})"},
      {"composite child", Answer("composite_action", {{{"actions", {"jump", "slide"}}}}), false,
       R"({"action":"","actionType":"composite_action","confidence":0,)"
       R"("description":"Gateway returned a composite without two current atomic bindings",)"
       R"("matched":false,"policyBlocked":"unknown_composite_child","source":"gateway",)"
       R"("type":""})"},
      {"sequences disabled", Answer("multi_action", json::array()), false,
       R"({"action":"","actionType":"sequence","confidence":0,)"
       R"("description":"Gateway proposed a sequence, but AI sequence drafting is unavailable",)"
       R"("matched":false,"policyBlocked":"sequences_disabled","source":"gateway",)"
       R"("type":""})"},
      {"sequence", Answer("multi_action", {{{"sequence", {{{"type", "command"}, {"command_name", "jump"}},
                                                          {{"type", "wait"}, {"duration_ms", 250}},
                                                          {{"type", "say"}, {"tts", "<go & on>"}}}},
                                            {"sequence_name", "hop"},
                                            {"save_sequence", true}}}),
       true, R"({"action":"hop","actionType":"sequence","confidence":0,"matched":true,)"
       R"("saveSequence":true,"sequenceSteps":[{"command_name":"jump",)"
       R"("type":"command"},{"duration_ms":250,"type":"wait"},{"tts":"<go & on>",)"
       R"("type":"say"}],"source":"gateway","type":""})"},
      {"communication", Answer("communication", json::array()), false,
       R"({"action":"","actionType":"communication","confidence":0,"matched":true,)"
       R"("source":"gateway","type":""})"},
      {"unreadable commands", Answer("single_action", json::array()), false,
       R"({"action":"","actionType":"","confidence":0,"matched":false,)"
       R"("source":"gateway","type":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = gatewayTestDefaults();
    applyGatewayTestResponse(r, Bindings(), c.response, c.drafting);
    EXPECT_EQ(Bytes(r), c.bytes);
  }
  EXPECT_EQ(Bytes(gatewayTestFailure("no \"gateway\"")),
            R"({"action":"","actionType":"","confidence":0,"error":"no \"gateway\"",)"
            R"("matched":false,"source":"gateway","type":""})");
}

TEST(GatewayTestResponseTest, DigestFollowsEverythingTheGatewaySees) {
  Profile p{.ID = "p1", .Name = "P1"};
  auto digest = [&](const Profile& profile, const std::string& locale) {
    return gatewayTestProfileAuthorityDigest(profile, Bindings(), "", "piper", locale, "en-US", "", false);
  };
  const auto base = digest(p, "en-US");
  ASSERT_TRUE(base);
  EXPECT_EQ(*digest(p, "en-US"), *base);
  EXPECT_NE(*digest(p, "de-DE"), *base);
  Profile renamed = p;
  renamed.Name = "P2";
  EXPECT_NE(*digest(renamed, "en-US"), *base);
  EXPECT_EQ(digest(Profile{.ID = "  "}, "en-US").error().Message(), "profile required");
}

class TokenSource final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "tok-1"; }
  base::Result<std::string> RefreshToken() override { return std::string("tok-1"); }
};

// A signed-in service whose gateway is the fake on loopback.
struct GatewayTestRun : vetest::PolicyRuntime {
  gateway::testing::FakeGateway gw;
  GatewayTestRun() {
    VoiceEngineServiceTestPeer::wiring(svc).env = vetest::Env({{"OMBREL_GATEWAY_URL", gw.url()}});
    VoiceEngineServiceTestPeer::wiring(svc).gatewayTokens = std::make_shared<TokenSource>();
    bindings->categorized["p1"] = {{"jump", {.Description = "Jump"}}, {"crouch", {.Description = "Crouch"}}};
    Add({.ID = "p1", .Name = "P1"});
    profiles->activeID = "p1";
  }
  gatewayTestResult Run(const std::string& transcript = "jump now") {
    auto [prepared, refused] = svc.tooling().prepareGatewayTestCommand(transcript, "p1");
    if (refused) return *refused;
    EXPECT_TRUE(svc.tooling().gatewayTestPreparationAuthorityStillCurrent(prepared));
    return svc.tooling().executeGatewayTestCommand(prepared);
  }
};

TEST(GatewayCommandTestRunTest, ResolvesOnceAsADryRunAndChecksTheAnswer) {
  GatewayTestRun f;
  f.gw.Script("/v1/resolve", {{.body = R"({"type":"single_action","tts_text":"Up we go",)"
                                    R"("commands":[{"action_id":"jump","confidence":0.9}]})",
                            .echoCommandID = true}});
  const json r = AsJson(f.Run());
  EXPECT_EQ(Bytes(r), R"({"action":"jump","actionType":"single_action","confidence":0.9,"matched":true,)"
            R"("source":"gateway","ttsText":"Up we go","type":"single_action"})");
  const auto sent = f.gw.Exchanges();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["dry_run"], true);
  EXPECT_EQ(body["request_purpose"], "setup_test");
  EXPECT_EQ(body["transcript"], "jump now");
  EXPECT_TRUE(body["bindings"].contains("jump"));
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer tok-1");
}

TEST(GatewayCommandTestRunTest, InconsistentAnswersAreRefused) {
  struct Case {
    const char* name;
    gateway::testing::FakeReply reply;
  };
  for (const Case& c : std::vector<Case>{
           {"unknown type", {.body = R"({"type":"teleport"})", .echoCommandID = true}},
           {"another command", {.body = R"({"type":"noop","command_id":"00000000-0000-4000-8000-000000000000"})"}},
       }) {
    SCOPED_TRACE(c.name);
    GatewayTestRun f;
    f.gw.Script("/v1/resolve", {c.reply});
    const json r = AsJson(f.Run());
    EXPECT_EQ(f.gw.Exchanges().size(), 1u);
    EXPECT_EQ(r["error"], kInconsistentGatewayTestResult);
    EXPECT_EQ(r["matched"], false);
    EXPECT_EQ(r["type"], "");
  }
}

TEST(GatewayCommandTestRunTest, RefusedBeforeReachingTheGateway) {
  {
    GatewayTestRun f;
    EXPECT_EQ(f.Run("   ").Error, "Say a command before starting the one-time profile test.");
    f.account->Guest();
    EXPECT_EQ(f.Run().Error, "An authenticated account is required for a gateway command test.");
    EXPECT_TRUE(f.gw.Exchanges().empty());
  }
  GatewayTestRun f;
  f.bindings->categorized.clear();
  json r = AsJson(f.Run());
  EXPECT_EQ(Bytes(r), R"({"action":"","actionType":"","confidence":0,)"
            R"("error":"this profile has no executable bindings; review the profile, import bindings, or add a command",)"
            R"("matched":false,"policyBlocked":"no_executable_bindings",)"
            R"("recoveryTarget":"profiles","source":"gateway","type":""})");
  EXPECT_TRUE(f.gw.Exchanges().empty());
  // Allowed unverified actions need no bindings.
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[0].AllowUnverifiedActions = true;
  }
  f.gw.Script("/v1/resolve", {{.body = R"({"type":"noop"})", .echoCommandID = true}});
  r = AsJson(f.Run());
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["type"], "noop");
}

// As on the live command path, the profile's own command answers before the gateway is asked:
// a profile whose only command is one the player made is tried, not refused as having nothing
// bound; a phrase no command of it answers still goes the gateway's way.
TEST(GatewayCommandTestRunTest, TheProfilesOwnCommandAnswersWithoutTheGateway) {
  GatewayTestRun f;
  f.bindings->categorized.clear();
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[0].ManualCommands = {
        {.ID = "m1", .Phrase = "lower the landing gear", .Action = "G", .ActionType = "keyboard", .Enabled = true}};
  }
  json r = AsJson(f.Run("Lower the landing gear"));
  EXPECT_EQ(r["matched"], true) << r.dump();
  EXPECT_EQ(r["action"], "G");
  EXPECT_EQ(r["source"], "manual");
  EXPECT_FALSE(r.contains("error"));
  EXPECT_TRUE(f.gw.Exchanges().empty());
  EXPECT_EQ(f.Run("open the cargo bay").PolicyBlocked, "no_executable_bindings");
  EXPECT_TRUE(f.gw.Exchanges().empty());

  // The profile changed between the preparation and the run: its answer is not shown.
  auto [prepared, refused] = f.svc.tooling().prepareGatewayTestCommand("lower the landing gear", "p1");
  ASSERT_FALSE(refused);
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[0].Name = "Renamed";
  }
  EXPECT_FALSE(f.svc.tooling().executeGatewayTestCommand(prepared).Matched);
}

}  // namespace
}  // namespace ombrel::app
