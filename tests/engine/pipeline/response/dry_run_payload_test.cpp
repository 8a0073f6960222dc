// The reading of a dry-run answer per kind: what would run, and why a blocked answer cannot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "engine/pipeline/response/dry_run_payload.h"

namespace ombrel::engine {
namespace {

const gateway::JsonValueMap kBindings{
    {"jump", R"({"key":"space"})"},
    {"crouch", R"({"key":"c"})"},
    {"combo", R"({"composite":{"actions":["jump","crouch"]}})"},
};

gateway::AIResponse Answer(const std::string& type, const nlohmann::json& command) {
  gateway::AIResponse r;
  r.Type = type;
  r.TTSText = "Done";
  if (!command.is_null()) r.Commands = nlohmann::json::array({command}).dump();
  return r;
}

struct Case {
  const char* name;
  gateway::AIResponse answer;
  bool sequences;
  nlohmann::json expect;  // keys that must hold these values
  std::vector<std::string> absent;
};

TEST(DryRunPayload, EachKindReportsWhatWouldRunOrWhyItIsBlocked) {
  auto learning = [](gateway::AIResponse r, bool allowed) {
    r.LearningAllowed = allowed;
    return r;
  };
  const nlohmann::json seqBound{{"sequence_name", "Leap"},
                                {"save_sequence", true},
                                {"sequence",
                                 {{{"type", "command"}, {"command_name", "jump"}},
                                  {{"type", "wait"}, {"duration_ms", 200}}}}};
  const std::vector<Case> cases{
      {"single bound", Answer("single_action", {{"action_id", "jump"}, {"confidence", 0.9}}),
       false,
       {{"matched", true}, {"action", "jump"}, {"actionType", "single_action"}, {"confidence", 0.9}},
       {"policyBlocked"}},
      {"single padded id", Answer("single_action", {{"action_id", " jump "}}), false,
       {{"matched", false},
        {"action", " jump "},
        {"actionType", "single_action"},
        {"policyBlocked", "unknown_single_action"},
        {"description", "Gateway returned an action ID not found in current bindings"}},
       {"confidence"}},
      {"composite default delay",
       Answer("composite_action", {{"actions", {"jump", " crouch"}}, {"confidence", 0.7}}), false,
       {{"matched", true},
        {"action", "jump+crouch"},
        {"actionType", "composite_action"},
        {"compositeActions", {"jump", "crouch"}},
        {"interActionDelayMs", 300}},
       {}},
      {"composite delay 10000",
       Answer("composite_action", {{"actions", {"jump", "crouch"}}, {"inter_action_delay_ms", 10000}}),
       false, {{"matched", true}, {"interActionDelayMs", 10000}}, {}},
      {"composite of a composite",
       Answer("composite_action", {{"actions", {"jump", "combo"}}}), false,
       {{"matched", false},
        {"action", ""},
        {"actionType", "composite_action"},
        {"policyBlocked", "unknown_composite_action"},
        {"description", "Gateway returned a composite child not found in current bindings"}},
       {"compositeActions"}},
      {"composite unbound child", Answer("composite_action", {{"actions", {"jump", "fly"}}}), false,
       {{"policyBlocked", "unknown_composite_action"}}, {}},
      {"sequence bound, save allowed", learning(Answer("multi_action", seqBound), true), true,
       {{"matched", true},
        {"action", "Leap"},
        {"actionType", "sequence"},
        {"saveSequence", true},
        {"sequenceSteps",
         {{{"type", "command"}, {"command_name", "jump"}}, {{"type", "wait"}, {"duration_ms", 200}}}}},
       {"policyBlocked"}},
      {"sequence save without permission", learning(Answer("multi_action", seqBound), false), true,
       {{"matched", true}, {"saveSequence", false}}, {}},
      {"sequences off, even undecodable", Answer("multi_action", nullptr), false,
       {{"matched", false},
        {"action", ""},
        {"actionType", "sequence"},
        {"policyBlocked", "sequences_disabled"},
        {"description", "Gateway proposed a sequence, but this profile has sequences disabled"}},
       {}},
      {"sequence unbound step",
       Answer("multi_action",
              {{"sequence_name", "X"},
               {"sequence",
                {{{"type", "command"}, {"command_name", "fly"}},
                 {{"type", "command"}, {"command_name", "jump"}}}}}),
       true,
       {{"policyBlocked", "unknown_sequence_action"},
        {"description", "Gateway returned a sequence action not found in current bindings"},
        {"actionType", "sequence"}},
       {"sequenceSteps"}},
      {"sequence of keys and waits only",
       Answer("multi_action",
              {{"sequence_name", "X"},
               {"sequence", {{{"type", "key"}, {"keys", {"a"}}}, {{"type", "wait"}}}}}),
       true,
       {{"policyBlocked", "sequence_without_bound_action"},
        {"description", "Gateway returned a sequence without a bound command action"}},
       {}},
      {"communication", Answer("communication", nullptr), false,
       {{"matched", true}, {"action", "communication"}, {"actionType", "communication"}}, {}},
      {"noop", Answer("noop", nullptr), false,
       {{"matched", false}, {"action", ""}, {"actionType", ""}}, {"policyBlocked"}},
      {"unknown type", Answer("lookup", nullptr), false,
       {{"matched", false}, {"action", ""}, {"actionType", ""}, {"gatewayType", "lookup"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json result = gatewayDryRunPayload(c.answer);
    ASSERT_FALSE(applyGatewayDryRunPayload(result, &c.answer, kBindings, c.sequences));
    EXPECT_EQ(result["source"], "gateway");
    EXPECT_EQ(result["dryRun"], true);
    EXPECT_EQ(result["gatewayType"], c.answer.Type);
    EXPECT_EQ(result["ttsText"], "Done");
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(result[key], value) << key;
    for (const auto& key : c.absent) EXPECT_FALSE(result.contains(key)) << key;
  }
}

TEST(DryRunPayload, MalformedAnswersFailTheDryRun) {
  const std::vector<std::pair<gateway::AIResponse, std::string>> cases{
      {Answer("composite_action", {{"actions", {"jump", "jump"}}}),
       "gateway composite_action actions must be distinct non-empty IDs"},
      {Answer("composite_action", {{"actions", {"jump", " "}}}),
       "gateway composite_action actions must be distinct non-empty IDs"},
      {Answer("composite_action", {{"actions", {"jump"}}}),
       "gateway composite_action must contain exactly two actions"},
      {Answer("composite_action", {{"actions", {"jump", "crouch"}}, {"inter_action_delay_ms", -1}}),
       "gateway composite_action delay is out of range"},
      {Answer("composite_action",
              {{"actions", {"jump", "crouch"}}, {"inter_action_delay_ms", 10001}}),
       "gateway composite_action delay is out of range"},
      {Answer("single_action", nullptr), "parse gateway single_action: empty commands array"},
      {Answer("composite_action", nullptr), "parse gateway composite_action: empty commands array"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(message);
    nlohmann::json result = gatewayDryRunPayload(answer);
    base::Error err = applyGatewayDryRunPayload(result, &answer, kBindings, true);
    EXPECT_EQ(err.Message(), message);
  }
  gateway::AIResponse multi = Answer("multi_action", nullptr);
  nlohmann::json result;
  EXPECT_EQ(applyGatewayDryRunPayload(result, &multi, kBindings, true).Message(),
            "parse gateway multi_action: empty commands array");
  EXPECT_EQ(applyGatewayDryRunPayload(result, nullptr, kBindings, true).Message(),
            "gateway test response required");
  for (const char* type : {"dynamic_action", "unverified_action"}) {
    gateway::AIResponse refused = Answer(type, {{"key", "a"}});
    nlohmann::json untouched = gatewayDryRunPayload(refused);
    const nlohmann::json before = untouched;
    EXPECT_TRUE(applyGatewayDryRunPayload(untouched, &refused, kBindings, true));
    EXPECT_EQ(untouched, before) << "refused before any key is filled in";
  }
}

}  // namespace
}  // namespace ombrel::engine
