// Composite actions against a recording injector, the in-memory action log and the fake
// clock: what is pressed, when the pause ends, what cancels it, and what the gateway
// composite and multi-action answers log, say and leave for learning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/fakes/memory_action_logger.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/response_fakes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineCompositePeer : PipelineTestAccess {
 public:
  explicit PipelineCompositePeer(Pipeline& p) : p_(p) {}

  // "map" (LSHIFT+F), "fire" (mouse button 1), "combo" (a composite of the two), "nested"
  // (a composite of a composite), "broken" (a blank key), "unbound" (no definition).
  void SetProfile() {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = "prof";
    ctxOf(p_).activeBindingSetID = "set";
    auto described = [](const char* d) { return nlohmann::json{{"description", d}}; };
    ctxOf(p_).bindings = {{"map", described("Open map")},       {"fire", described("Fire")},
                        {"combo", described("Map and fire")}, {"nested", described("Nested")},
                        {"broken", described("Broken")},      {"unbound", described("Unbound")}};
    BindingDef map;
    map.Type = "keyboard";
    map.Key = "F";
    map.Modifiers = {"LSHIFT"};
    BindingDef fire;
    fire.Type = "mouse";
    fire.Button = 1;
    BindingDef combo;
    combo.Type = "keyboard";
    combo.Composite = CompositeDefinition{{"map", "fire"}, 0};
    BindingDef nested = combo;
    nested.Composite = CompositeDefinition{{"combo", "fire"}, std::nullopt};
    BindingDef broken;
    broken.Type = "keyboard";
    ctxOf(p_).bindingDefs = {
        {"map", map}, {"fire", fire}, {"combo", combo}, {"nested", nested}, {"broken", broken}};
  }
  void SetAlwaysConfirm(std::set<std::string> ids) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).alwaysConfirmActions = std::move(ids);
  }
  void SetSequenceDrafting(bool on) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).aiSequencesEnabled = on;
  }
  naturalCommandRef Op(const std::string& text) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, false);
  }
  gatewayResolveAuthority Dispatch(gateway::AIResponse& r, const naturalCommandRef& op) {
    return ResponseStageTestPeer::handleAIResponseWithTTSContextForOperation(responseOf(p_), r, "do it", 12, {}, op->Authority, op);
  }
  ResolutionStage::compositePreflight Preflight(const std::vector<std::string>& actions,
                                         std::optional<int64_t> delayMs) {
    return resolutionOf(p_).preflightCompositeActions(actions, delayMs);
  }
  std::pair<std::string, base::Error> Execute(const std::vector<std::string>& actions,
                                              std::optional<int64_t> delayMs,
                                              const naturalCommandRef& op) {
    return ResponseStageTestPeer::executeBoundedCompositeWithReceipt(responseOf(p_), actions, delayMs, {op->Authority});
  }
  uint64_t Begin(const naturalCommandRef& op) {
    return ResponseStageTestPeer::beginCompositeExecution(responseOf(p_), op, {op->Authority});
  }
  void PressPTT() { listeningOf(p_).onPTTPress("profile"); }
  bool PostCompositeCancel() { return ResponseStageTestPeer::compositeCancelCh(responseOf(p_)).TrySend(Signal{}); }
  void SetState(EngineState s) { coreOf(p_).setState(s); }
  std::vector<std::string> Spoken() {
    std::vector<std::string> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(speechOf(p_)).TryReceive()) out.push_back(r->Text);
    return out;
  }
  EngineState State() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).state;
  }
  bool Reply(bool yes) { return ResponseStageTestPeer::confirmCh(responseOf(p_)).TrySend(yes); }

 private:
  Pipeline& p_;
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::EventuallyTrue;
using namespace std::chrono_literals;

using testing::Answer;
using testing::Copy;
using testing::LogLines;
using testing::RecordingInjector;

gateway::AIResponse Composite(const std::string& actions, const std::string& extra = "") {
  return Answer(R"({"type":"composite_action","tts_text":"On it","commands":[{"actions":)" +
                actions + extra + "}]}");
}

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.reset();
    pipeline.reset();
    logger = std::make_shared<testing::MemoryActionLogger>();
    injector = std::make_shared<RecordingInjector>();
    parts.logger = logger;
    parts.injector = injector;
    pipeline = parts.Build();
    peer = std::make_unique<PipelineCompositePeer>(*pipeline);
    peer->SetProfile();
  }
  void TearDown() override {
    peer.reset();
    pipeline.reset();
  }
  // Runs f on its own thread until it reaches the pause (the timer is armed).
  std::thread AtPause(std::function<void()> f) {
    const size_t before = parts.clock.Waiters();
    std::thread t(std::move(f));
    EXPECT_TRUE(parts.clock.BlockUntilWaiters(before + 1));
    return t;
  }

  std::shared_ptr<testing::MemoryActionLogger> logger;
  std::shared_ptr<RecordingInjector> injector;
  testing::PipelineParts parts;
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineCompositePeer> peer;
};

TEST_F(CompositeTest, PreflightAcceptsExactlyTwoDistinctBoundActionsAndABoundedDelay) {
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::optional<int64_t> delay;
    bool executable;
    int64_t delayMs;
  };
  for (const Case& tc : {
           Case{"absent delay is 300 ms", {" map ", "fire"}, std::nullopt, true, 300},
           Case{"zero delay", {"map", "fire"}, 0, true, 0},
           Case{"10,000 ms", {"map", "fire"}, 10000, true, 10000},
           Case{"10,001 ms", {"map", "fire"}, 10001, false, 0},
           Case{"negative delay", {"map", "fire"}, -1, false, 0},
           Case{"one action", {"map"}, std::nullopt, false, 0},
           Case{"three actions", {"map", "fire", "broken"}, std::nullopt, false, 0},
           Case{"equal after trimming", {"map", " map\t"}, std::nullopt, false, 0},
           Case{"blank action", {"map", "  "}, std::nullopt, false, 0},
           Case{"unknown action", {"map", "warp"}, std::nullopt, false, 0},
           Case{"action without a definition", {"map", "unbound"}, std::nullopt, false, 0},
           Case{"action that is itself a composite", {"combo", "fire"}, std::nullopt, false, 0},
       }) {
    SCOPED_TRACE(tc.name);
    auto p = peer->Preflight(tc.actions, tc.delay);
    EXPECT_EQ(p.executable, tc.executable);
    EXPECT_EQ(p.delay, std::chrono::milliseconds(tc.delayMs));
    if (tc.executable) {
      EXPECT_EQ(p.first, "map");
      EXPECT_EQ(p.second, "fire");
    } else {
      EXPECT_EQ(p.first, "");
      EXPECT_EQ(p.second, "");
    }
  }
}

TEST_F(CompositeTest, RefusedGatewayCompositesArePolicyBlockedAndSayActionNotBound) {
  const char* rule = R"(,"new_rule":{"phrase":"do it","action_type":"composite_action",
      "composite":{"actions":["map","fire"]}},"learning_allowed":true)";
  for (const char* commands : {R"(["map"])", R"(["map","fire","broken"])", R"(["map"," map "])",
                               R"(["map","fire"],"inter_action_delay_ms":10001)",
                               R"(["map","fire"],"inter_action_delay_ms":-1)"}) {
    SCOPED_TRACE(commands);
    SetUp();
    gateway::AIResponse r = Answer(std::string(R"({"type":"composite_action","commands":[{"actions":)") +
                                   commands + "}]" + rule + "}");
    ASSERT_TRUE(r.NewRule);
    auto op = peer->Op("do it");
    peer->SetState(EngineState::kProcessing);
    peer->Dispatch(r, op);
    auto entries = logger->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Outcome->Outcome, "resolution_failed");
    EXPECT_EQ(entries[0].Outcome->ErrorCategory, "policy_blocked");
    EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("action_not_bound")));
    EXPECT_THAT(injector->Lines(), IsEmpty());
    EXPECT_FALSE(r.NewRule);
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }

  SCOPED_TRACE("commands that do not decode");
  SetUp();
  LogLines log;
  gateway::AIResponse r = Answer(std::string(R"({"type":"composite_action","commands":[])") +
                                 rule + "}");
  peer->SetState(EngineState::kProcessing);
  peer->Dispatch(r, peer->Op("do it"));
  EXPECT_THAT(log.All(), HasSubstr("[Gateway] parse composite_action: empty commands array"));
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Outcome->ErrorCategory, "malformed_response");
  EXPECT_THAT(peer->Spoken(), IsEmpty());
  EXPECT_FALSE(r.NewRule);
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CompositeTest, DefaultPauseIs300msAndTheSummariesJoinWithAnArrow) {
  auto op = peer->Op("map and fire");
  std::pair<std::string, base::Error> result;
  std::thread t = AtPause([&] { result = peer->Execute({"map", "fire"}, std::nullopt, op); });
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F"));
  parts.clock.Advance(299ms);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F"));
  parts.clock.Advance(1ms);
  t.join();
  EXPECT_FALSE(result.second) << result.second.Message();
  EXPECT_EQ(result.first, "LSHIFT+F \u2192 Mouse button 1");
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left"));

  SCOPED_TRACE("a zero delay does not pause");
  result = peer->Execute({"fire", "map"}, 0, peer->Op("fire and map"));
  EXPECT_FALSE(result.second);
  EXPECT_EQ(result.first, "Mouse button 1 \u2192 LSHIFT+F");
}

TEST_F(CompositeTest, ACancelSignalLeftFromEarlierCancelsNothingButOneDuringThePauseDoes) {
  ASSERT_TRUE(peer->PostCompositeCancel());
  std::pair<std::string, base::Error> result;
  std::thread t =
      AtPause([&] { result = peer->Execute({"map", "fire"}, std::nullopt, peer->Op("go")); });
  parts.clock.Advance(300ms);
  t.join();
  EXPECT_FALSE(result.second);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left"));

  t = AtPause([&] { result = peer->Execute({"map", "fire"}, std::nullopt, peer->Op("go")); });
  ASSERT_TRUE(peer->PostCompositeCancel());
  t.join();
  EXPECT_TRUE(base::Is(result.second, ExecutionCanceled()));
  EXPECT_EQ(result.first, "LSHIFT+F");  // the first half ran and is not undone
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left", "combo LSHIFT+F"));
}

TEST_F(CompositeTest, EveryEventThatMakesTheCommandObsoleteEndsThePauseAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Pipeline&, PipelineCompositePeer&)> event;
  };
  for (const Case& tc : {
           Case{"push-to-talk press", [](Pipeline&, PipelineCompositePeer& p) { p.PressPTT(); }},
           Case{"another profile configuration applied",
                [](Pipeline& p, PipelineCompositePeer&) {
                  EXPECT_TRUE(p.ApplyProfileConfiguration(p.BeginProfileConfigurationTransition(),
                                                          PipelineProfileConfiguration{}));
                }},
           Case{"a profile setter",
                [](Pipeline& p, PipelineCompositePeer&) { p.SetAlwaysConfirmActions({"fire"}); }},
           Case{"resolve policy cleared",
                [](Pipeline& p, PipelineCompositePeer&) { p.ClearResolvePolicy(); }},
           Case{"pipeline stop", [](Pipeline& p, PipelineCompositePeer&) { (void)p.Stop(); }},
       }) {
    SCOPED_TRACE(tc.name);
    SetUp();
    std::pair<std::string, base::Error> result;
    auto op = peer->Op("go");
    std::thread t = AtPause([&] { result = peer->Execute({"map", "fire"}, 5000, op); });
    tc.event(*pipeline, *peer);
    t.join();
    EXPECT_TRUE(base::Is(result.second, ExecutionCanceled())) << result.second.Message();
    EXPECT_EQ(result.first, "LSHIFT+F");
    EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F"));
  }
}

TEST_F(CompositeTest, PushToTalkDuringThePauseLogsAFailedEntryAndSpeaksNothing) {
  LogLines log;
  gateway::AIResponse r = Composite(R"(["map","fire"])");
  auto op = peer->Op("do it");
  std::thread t = AtPause([&] { peer->Dispatch(r, op); });
  peer->PressPTT();
  t.join();
  EXPECT_THAT(log.All(),
              HasSubstr("[Gateway] execute composite_action \"map+fire\": context canceled"));
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F"));
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].Success);
  EXPECT_EQ(entries[0].Outcome->ErrorCategory, "execution_failed");
  EXPECT_EQ(entries[0].InputSummary, "LSHIFT+F");
  EXPECT_EQ(entries[0].ResponseText, "");
  EXPECT_THAT(peer->Spoken(), IsEmpty());  // neither the reply nor "command_failed"
}

TEST_F(CompositeTest, GatewayCompositeLogsBothActionsAndSpeaksTheReply) {
  gateway::AIResponse r = Composite(R"([" map ","fire"])", R"(,"inter_action_delay_ms":0)");
  r.CommandID = "cmd-1";
  pipeline->SetAccountIDProvider([] { return "acc"; });  // an owner, so the reply reaches the entry
  auto op = peer->Op("do it");
  peer->Dispatch(r, op);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left"));
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  const ActionLogEntry& e = entries[0];
  EXPECT_TRUE(e.Success);
  EXPECT_EQ(e.ResolvedAction, "map+fire");
  EXPECT_EQ(e.ActionName, "Open map \u2192 Fire");
  EXPECT_THAT(e.CompositeActions, ElementsAre("map", "fire"));
  EXPECT_EQ(e.InputSummary, "LSHIFT+F \u2192 Mouse button 1");
  EXPECT_EQ(e.Outcome->Outcome, "executed");
  EXPECT_EQ(e.ResponseText, "On it");
  EXPECT_THAT(peer->Spoken(), ElementsAre("On it"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CompositeTest, OnlyARuleThatDescribesWhatRanIsLeftForLearning) {
  const std::string inverse =
      R"(,"inverse_rule":{"phrase":"undo","action_id":"map","action_type":"single_action"})";
  auto rule = [](const char* actions, const char* delay) {
    return std::string(R"(,"new_rule":{"phrase":"do it","action_type":"Composite_Action",)") +
           R"("composite":{"actions":)" + actions + delay + "}}";
  };
  struct Case {
    const char* name;
    std::string rule;
    bool kept;
  };
  for (const Case& tc : {
           Case{"same pair, absent delay standing for 300 ms", rule(R"(["map","fire"])", ""), true},
           Case{"other order", rule(R"(["fire","map"])", ""), false},
           Case{"other delay", rule(R"(["map","fire"])", R"(,"inter_action_delay_ms":0)"), false},
       }) {
    SCOPED_TRACE(tc.name);
    SetUp();
    gateway::AIResponse r = Answer(
        R"({"type":"composite_action","commands":[{"actions":["map","fire"],"inter_action_delay_ms":300}])" +
        tc.rule + inverse + "}");
    auto op = peer->Op("do it");
    std::thread t = AtPause([&] { peer->Dispatch(r, op); });
    parts.clock.Advance(300ms);
    t.join();
    EXPECT_EQ(r.NewRule.has_value(), tc.kept);
    EXPECT_TRUE(r.InverseRule);
  }
}

TEST_F(CompositeTest, AFailedFirstActionStopsTheCompositeAndClearsTheRules) {
  gateway::AIResponse r = Answer(R"({"type":"composite_action","tts_text":"On it",
      "commands":[{"actions":["broken","fire"]}],
      "new_rule":{"phrase":"x","action_type":"composite_action",
        "composite":{"actions":["broken","fire"]}},
      "inverse_rule":{"phrase":"y","action_id":"fire","action_type":"single_action"}})");
  auto op = peer->Op("do it");
  peer->Dispatch(r, op);
  EXPECT_THAT(injector->Lines(), IsEmpty());  // the second action is never attempted
  EXPECT_EQ(parts.clock.Waiters(), 0u);
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].Success);
  EXPECT_EQ(entries[0].InputSummary, "");
  EXPECT_EQ(entries[0].Outcome->ErrorCategory, "execution_failed");
  EXPECT_EQ(entries[0].ResponseText, Copy("command_failed"));
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("command_failed")));
  EXPECT_FALSE(r.NewRule);
  EXPECT_FALSE(r.InverseRule);
}

TEST_F(CompositeTest, ABoundCompositeAsksOneConfirmationForItsOwnID) {
  peer->SetAlwaysConfirm({"combo", "map"});
  gateway::AIResponse r = Answer(R"({"type":"single_action","tts_text":"Done",
      "commands":[{"action_id":"combo"}]})");
  auto op = peer->Op("map and fire");
  gatewayResolveAuthority after;
  std::thread t([&] { after = peer->Dispatch(r, op); });
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
  ASSERT_TRUE(peer->Reply(true));
  t.join();
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left"));
  EXPECT_THAT(peer->Spoken(), ElementsAre("Please confirm", "Done"));
  EXPECT_TRUE(after.compositeCancellationScoped);
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ResolvedAction, "combo");
  EXPECT_EQ(entries[0].ActionName, "Map and fire");
  EXPECT_THAT(entries[0].CompositeActions, ElementsAre("map", "fire"));
  EXPECT_EQ(peer->State(), EngineState::kListening);

  SCOPED_TRACE("declined");
  r = Answer(R"({"type":"single_action","commands":[{"action_id":"combo"}],
      "new_rule":{"phrase":"x","action_id":"combo","action_type":"single_action"}})");
  op = peer->Op("map and fire");
  t = std::thread([&] { peer->Dispatch(r, op); });
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
  ASSERT_TRUE(peer->Reply(false));
  t.join();
  entries = logger->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Outcome->ErrorCategory, "confirmation_cancelled");
  EXPECT_FALSE(r.NewRule);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo LSHIFT+F", "click left"));
}

TEST_F(CompositeTest, ACompositeNeverBeginsWhileRecordingOrAfterACancellation) {
  auto op = peer->Op("go");
  peer->SetState(EngineState::kRecording);
  EXPECT_EQ(peer->Begin(op), 0u);
  EXPECT_EQ(peer->State(), EngineState::kRecording);
  peer->SetState(EngineState::kProcessing);
  op->Authority.compositeCancellationScoped = true;
  EXPECT_NE(peer->Begin(op), 0u);
  EXPECT_EQ(peer->State(), EngineState::kExecuting);
  peer->PressPTT();
  EXPECT_EQ(peer->Begin(op), 0u);

  SCOPED_TRACE("through the gateway: nothing is sent");
  peer->SetState(EngineState::kRecording);
  gateway::AIResponse r = Composite(R"(["map","fire"])", R"(,"inter_action_delay_ms":0)");
  peer->Dispatch(r, peer->Op("do it"));
  EXPECT_THAT(injector->Lines(), IsEmpty());
  EXPECT_THAT(logger->Entries(), IsEmpty());
}

TEST_F(CompositeTest, AMultiActionAnswerIsOfferedAsADraftAndNeverExecuted) {
  peer->SetSequenceDrafting(true);
  gateway::AIResponse r = Answer(R"({"type":"multi_action","learning_allowed":false,
      "commands":[{"sequence_name":"Landing","save_sequence":true,"sequence":[
        {"type":"command","command_name":"map"},{"type":"delay","duration_ms":500},
        {"type":"tts","tts":"Down"}]}]})");
  peer->Dispatch(r, peer->Op("land"));
  EXPECT_THAT(injector->Lines(), IsEmpty());
  auto drafts = parts.events.Payloads("sequence:draft");
  ASSERT_EQ(drafts.size(), 1u);
  const nlohmann::json& d = drafts[0];
  std::set<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.insert(k);
  EXPECT_THAT(keys, ElementsAre("learningAllowed", "name", "save", "steps"));
  EXPECT_EQ(d["name"], "Landing");
  EXPECT_EQ(d["save"], false);
  EXPECT_EQ(d["learningAllowed"], false);
  EXPECT_EQ(d["steps"], nlohmann::json::parse(R"([{"type":"command","command_name":"map"},
      {"type":"delay","duration_ms":500},{"type":"tts","tts":"Down"}])"));
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Outcome->Outcome, "resolved");
  EXPECT_EQ(entries[0].Outcome->ErrorCategory, "");
  EXPECT_FALSE(entries[0].Success);
  EXPECT_THAT(peer->Spoken(), IsEmpty());  // no reply text
  EXPECT_EQ(peer->State(), EngineState::kListening);

  SCOPED_TRACE("drafting off");
  peer->SetSequenceDrafting(false);
  peer->Dispatch(r, peer->Op("land"));
  EXPECT_EQ(parts.events.Count("sequence:draft"), 1u);
  entries = logger->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Outcome->ErrorCategory, "policy_blocked");
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("sequence_drafting_disabled")));
}

}  // namespace
}  // namespace ombrel::engine
