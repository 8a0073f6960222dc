// Gateway answers run through the response dispatch against a recording injector and the
// in-memory action log: what is pressed, logged, spoken, and where the engine ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "base/errors/log.h"
#include "engine/executor/policy_input_injector.h"
#include "engine/fakes/memory_action_logger.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/response_fakes.h"
#include "engine/gateway/records/records_json.h"
#include "engine/pipeline/resolution/local_result_admission.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"
#include "engine/pipeline/speech/spoken_copy.h"

namespace ombrel::engine {

class PipelineResponsePeer : PipelineTestAccess {
 public:
  explicit PipelineResponsePeer(Pipeline& p) : p_(p) {}

  // Bindings "jump" (the space key) and "unbound" (in the catalogue, without a definition).
  void SetProfile() {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = "prof";
    ctxOf(p_).activeProfileName = "Profile";
    ctxOf(p_).activeBindingSetID = "set";
    ctxOf(p_).bindings = {{"jump", nlohmann::json{{"description", "Jump"}}},
                        {"unbound", nlohmann::json{{"description", "No definition"}}}};
    BindingDef jump;
    jump.Type = "keyboard";
    jump.Key = "space";
    ctxOf(p_).bindingDefs = {{"jump", jump}};
  }
  void AddBinding(const std::string& id, const BindingDef& def) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).bindings[id] = nlohmann::json::object();
    ctxOf(p_).bindingDefs[id] = def;
  }
  void SetAllowUnverified(bool on) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).allowUnverified = on;
  }
  void SetAlwaysConfirm(std::set<std::string> ids) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).alwaysConfirmActions = std::move(ids);
  }
  void SetTTSProvider(const std::string& provider) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).ttsProvider = provider;
  }
  void BumpBindingGeneration() {
    std::unique_lock lk(locksOf(p_).mu);
    ++ctxOf(p_).bindingGeneration;
  }
  void UseOutcomeClock(base::Clock& c) {
    ctxOf(p_).outcomeNow = [&c] { return c.WallNow(); };
  }
  void SetRecording() {
    std::unique_lock lk(locksOf(p_).mu);
    coreOf(p_).setStateLocked(EngineState::kRecording);
  }
  naturalCommandRef Op(const std::string& text) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, false);
  }
  gatewayResolveAuthority Dispatch(gateway::AIResponse r, const std::string& transcript,
                                   const naturalCommandRef& op) {
    return ResponseStageTestPeer::handleAIResponseWithTTSContextForOperation(responseOf(p_), r, transcript, 12, {}, op->Authority,
                                                         op);
  }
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
  bool Confirm(const std::string& id, const naturalCommandRef& op) {
    return ResponseStageTestPeer::waitForAlwaysConfirm(responseOf(p_), id, op);
  }
  void Terminal(const std::string& transcript, const naturalCommandRef& op) {
    responseOf(p_).appendTerminalCommandOutcomeWithResponse(transcript, "gateway", op, "resolution_failed",
                                                nullptr, "policy_blocked");
  }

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

class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called again by table cases: each case starts from a fresh pipeline and log.
    peer.reset();
    pipeline.reset();
    logger = std::make_shared<testing::MemoryActionLogger>();
    injector = std::make_shared<RecordingInjector>();
    parts.logger = logger;
    parts.injector = injector;
    pipeline = parts.Build();
    peer = std::make_unique<PipelineResponsePeer>(*pipeline);
    peer->SetProfile();
  }
  void TearDown() override {
    peer.reset();
    pipeline.reset();
  }
  CommandOutcome OnlyOutcome() {
    auto entries = logger->Entries();
    EXPECT_EQ(entries.size(), 1u);
    if (entries.empty() || !entries[0].Outcome) return {};
    return *entries[0].Outcome;
  }

  std::shared_ptr<testing::MemoryActionLogger> logger =
      std::make_shared<testing::MemoryActionLogger>();
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  testing::PipelineParts parts;
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineResponsePeer> peer;
};

constexpr const char* kJump = R"({"type":"single_action","tts_text":"\"Jumping\"",
  "commands":[{"action_id":"jump","confidence":0.9}],"command_id":" cmd-7 "})";

TEST_F(ResponseTest, BoundSingleActionExecutesLogsAndSpeaks) {
  auto op = peer->Op("jump now");
  ASSERT_TRUE(op);
  peer->Dispatch(Answer(kJump), "jump now", op);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo space"));
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  const ActionLogEntry& e = entries[0];
  EXPECT_EQ(e.ResolvedAction, "jump");
  EXPECT_EQ(e.Source, "gateway");
  EXPECT_TRUE(e.Success);
  EXPECT_EQ(e.ActionName, "Jump");
  EXPECT_EQ(e.InputSummary, "space");
  EXPECT_EQ(e.ResponseText, "Jumping");  // quotes trimmed by the reply normalisation
  ASSERT_TRUE(e.Outcome);
  EXPECT_EQ(e.Outcome->Stage, "execution");
  EXPECT_EQ(e.Outcome->Outcome, "executed");
  EXPECT_EQ(e.Outcome->Lane, "remote_ai");
  EXPECT_EQ(e.Outcome->CommandID, "cmd-7");
  EXPECT_EQ(op->CommandID, "cmd-7");
  EXPECT_THAT(peer->Spoken(), ElementsAre("Jumping"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

// A duration from the gateway makes a bound combination held; behind the keybind policy a
// held Alt+F4 is still refused as a whole, before anything is pressed.
TEST_F(ResponseTest, HeldBlockedCombinationFromAGatewayDurationIsRefused) {
  parts.injector = std::make_shared<executor::PolicyInputInjector>(
      injector, [] { return executor::DefaultBlockedKeybinds(); });
  pipeline = parts.Build();
  peer = std::make_unique<PipelineResponsePeer>(*pipeline);
  peer->SetProfile();
  BindingDef close;
  close.Type = "keyboard";
  close.Key = "F4";
  close.Modifiers = {"ALT"};
  peer->AddBinding("close", close);
  auto op = peer->Op("close the game");
  peer->Dispatch(Answer(R"({"type":"single_action",
      "commands":[{"action_id":"close","duration_ms":500,"confidence":0.9}]})"),
                 "close the game", op);
  EXPECT_THAT(injector->Lines(), IsEmpty());
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].Success);
  ASSERT_TRUE(entries[0].Outcome);
  EXPECT_EQ(entries[0].Outcome->ErrorCategory, "execution_failed");
}

TEST_F(ResponseTest, UnknownTypeIsMalformedAndNotANoop) {
  LogLines log;
  auto op = peer->Op("jump");
  peer->Dispatch(Answer(R"({"type":"Single_Action","tts_text":"Hi",
                            "commands":[{"action_id":"jump"}]})"),
                 "jump", op);
  EXPECT_THAT(log.All(),
              HasSubstr("[Gateway] unknown response type \"Single_Action\", treating as noop"));
  CommandOutcome o = OnlyOutcome();
  EXPECT_EQ(o.Stage, "resolution");
  EXPECT_EQ(o.Outcome, "resolution_failed");
  EXPECT_EQ(o.ErrorCategory, "malformed_response");
  EXPECT_THAT(injector->Lines(), IsEmpty());
  EXPECT_THAT(peer->Spoken(), IsEmpty());
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(ResponseTest, RefusalsAndMalformedCommands) {
  struct Case {
    const char* name;
    const char* json;
    bool allowUnverified;
    const char* category;
    std::vector<std::string> spoken;
  };
  for (const Case& tc : {
           Case{"unbound action id",
                R"({"type":"single_action","tts_text":"Warping",
                    "commands":[{"action_id":"warp"}]})",
                false, "policy_blocked", {Copy("action_not_bound_unverified_disabled")}},
           Case{"unbound id with unverified allowed is still refused",
                R"({"type":"single_action","commands":[{"action_id":"warp"}]})", true,
                "policy_blocked", {Copy("action_not_bound")}},
           Case{"empty commands", R"({"type":"single_action","commands":[]})", false,
                "malformed_response", {}},
           Case{"dynamic with unverified off is refused before decoding",
                R"({"type":"dynamic_action","commands":"not json"})", false, "policy_blocked",
                {Copy("unverified_disabled")}},
           Case{"unverified with only blank keys",
                R"({"type":"unverified_action","commands":[{"key":"   "}]})", true,
                "malformed_response", {Copy("canceled")}},
       }) {
    SCOPED_TRACE(tc.name);
    SetUp();
    peer->SetAllowUnverified(tc.allowUnverified);
    auto op = peer->Op("do it");
    peer->Dispatch(Answer(tc.json), "do it", op);
    CommandOutcome o = OnlyOutcome();
    EXPECT_EQ(o.Stage, "resolution");
    EXPECT_EQ(o.Outcome, "resolution_failed");
    EXPECT_EQ(o.ErrorCategory, tc.category);
    EXPECT_THAT(injector->Lines(), IsEmpty());
    EXPECT_EQ(peer->Spoken(), tc.spoken);
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
}

TEST_F(ResponseTest, FailedInputNeverLeavesASuccessReply) {
  {
    SCOPED_TRACE("a bound action whose input fails after its reply was spoken");
    injector->fail = false;
    // "unbound" is in the catalogue without a definition: its execution fails.
    auto op = peer->Op("no definition");
    peer->Dispatch(Answer(R"({"type":"single_action","tts_text":"Done it",
                              "commands":[{"action_id":"unbound"}]})"),
                   "no definition", op);
    auto entries = logger->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].Success);
    EXPECT_EQ(entries[0].Outcome->Outcome, "execution_failed");
    EXPECT_EQ(entries[0].Outcome->ErrorCategory, "execution_failed");
    EXPECT_EQ(entries[0].ResponseText, Copy("command_failed"));
    EXPECT_THAT(peer->Spoken(), ElementsAre("Done it", Copy("command_failed")));
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
  {
    SCOPED_TRACE("an unverified key that fails speaks the failure, not the AI's text");
    SetUp();
    injector->fail = true;
    peer->SetAllowUnverified(true);
    auto op = peer->Op("quick save");
    peer->Dispatch(Answer(R"({"type":"unverified_action","tts_text":"Saved!",
                              "commands":[{"key":" F5 ","description":" "}]})"),
                   "quick save", op);
    EXPECT_THAT(injector->Lines(), ElementsAre("combo F5"));
    auto entries = logger->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].Success);
    EXPECT_EQ(entries[0].ActionName, "quick save");  // blank description: the transcript
    EXPECT_EQ(entries[0].InputSummary, "");
    EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("command_failed")));
  }
  {
    SCOPED_TRACE("a successful unverified key without reply text says done");
    SetUp();
    peer->SetAllowUnverified(true);
    auto op = peer->Op("quick save");
    peer->Dispatch(Answer(R"({"type":"unverified_action",
                              "commands":[{"key":"F5","description":"Quick save"}]})"),
                   "quick save", op);
    auto entries = logger->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].Success);
    EXPECT_EQ(entries[0].ResolvedAction, "F5");
    EXPECT_EQ(entries[0].InputSummary, "F5");
    EXPECT_EQ(entries[0].Outcome->Stage, "execution");
    EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("done")));
  }
}

TEST_F(ResponseTest, NoopAndCommunication) {
  auto op = peer->Op("hello");
  peer->Dispatch(Answer(R"({"type":"noop"})"), "hello", op);
  peer->Dispatch(Answer(R"({"type":"communication","tts_text":"Hello pilot"})"), "hello", op);
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Outcome->Outcome, "noop");
  EXPECT_EQ(entries[1].Outcome->Outcome, "communication");
  EXPECT_EQ(entries[1].Outcome->Stage, "resolution");
  EXPECT_EQ(entries[1].ResponseText, "Hello pilot");
  EXPECT_THAT(peer->Spoken(), ElementsAre("Hello pilot"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(ResponseTest, ToneProviderSpeaksOnlyAfterSuccessfulInput) {
  peer->SetTTSProvider("tone");
  auto op = peer->Op("no definition");
  peer->Dispatch(Answer(R"({"type":"single_action","tts_text":"Done it",
                            "commands":[{"action_id":"unbound"}]})"),
                 "no definition", op);
  EXPECT_THAT(peer->Spoken(), IsEmpty());
  peer->Dispatch(Answer(kJump), "jump", peer->Op("jump"));
  EXPECT_THAT(peer->Spoken(), ElementsAre("Jumping"));
  EXPECT_EQ(logger->Entries().size(), 2u);
}

TEST_F(ResponseTest, StaleCommandHasNoEffect) {
  auto op = peer->Op("jump");
  peer->BumpBindingGeneration();  // the bindings changed after the command started
  peer->Dispatch(Answer(kJump), "jump", op);
  peer->Dispatch(Answer(R"({"type":"Nope"})"), "jump", op);
  EXPECT_THAT(injector->Lines(), IsEmpty());
  EXPECT_THAT(logger->Entries(), IsEmpty());
  EXPECT_THAT(peer->Spoken(), IsEmpty());
}

TEST_F(ResponseTest, LookupAnswerIsLoggedWithItsDetails) {
  auto op = peer->Op("how far is the moon");
  peer->Dispatch(Answer(R"({"type":"lookup","tts_text":"About 384,000 km.",
      "lookup":{"answer":"About 384,000 km.","confidence":0.8,"cache":"miss",
        "retrieved_at":"2026-12-21T10:00:00Z","expires_at":"2026-12-22T10:00:00Z",
        "sources":[{"title":"Moon","url":"https://example.org/moon","domain":"example.org"}]}})"),
                 "how far is the moon", op);
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ResolvedAction, "lookup");
  EXPECT_EQ(entries[0].Source, "lookup");
  EXPECT_EQ(entries[0].Outcome->Outcome, "resolved");
  EXPECT_EQ(entries[0].Outcome->Lane, "remote_ai");
  ASSERT_TRUE(entries[0].Lookup);
  ASSERT_EQ(entries[0].Lookup->Sources.size(), 1u);
  EXPECT_EQ(entries[0].Lookup->Sources[0].Domain, "example.org");
  EXPECT_THAT(peer->Spoken(), ElementsAre("About 384,000 km."));
}

TEST_F(ResponseTest, SilenceCancelsConfirmationAndAStaleYesNeverConfirms) {
  peer->SetAlwaysConfirm({"jump"});
  peer->Reply(true);  // left over from an earlier, finished confirmation
  peer->UseOutcomeClock(parts.clock);
  auto op = peer->Op("jump");
  std::thread t([&] { peer->Dispatch(Answer(kJump), "jump", op); });
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  parts.clock.Advance(10s);
  t.join();
  EXPECT_THAT(injector->Lines(), IsEmpty());
  EXPECT_THAT(peer->Spoken(), ElementsAre("Please confirm", "Canceled"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
  CommandOutcome o = OnlyOutcome();
  EXPECT_EQ(o.ErrorCategory, "confirmation_cancelled");
  EXPECT_EQ(o.Durations.ConfirmationMs, 10000);
}

TEST_F(ResponseTest, YesConfirmsAndNoCancels) {
  peer->SetAlwaysConfirm({"jump"});
  {
    SCOPED_TRACE("yes");
    auto op = peer->Op("jump");
    std::thread t([&] { peer->Dispatch(Answer(kJump), "jump", op); });
    ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
    ASSERT_TRUE(peer->Reply(true));
    t.join();
    EXPECT_THAT(injector->Lines(), ElementsAre("combo space"));
    EXPECT_THAT(peer->Spoken(), ElementsAre("Please confirm", "Jumping"));
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
  {
    SCOPED_TRACE("no, and an action that needs no confirmation goes at once");
    auto op = peer->Op("jump");
    bool result = true;
    std::thread t([&] { result = peer->Confirm("jump", op); });
    ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
    ASSERT_TRUE(peer->Reply(false));
    t.join();
    EXPECT_FALSE(result);
    EXPECT_THAT(peer->Spoken(), ElementsAre("Please confirm", "Canceled"));
    EXPECT_EQ(peer->State(), EngineState::kListening);
    EXPECT_TRUE(peer->Confirm(" ", op));
    EXPECT_TRUE(peer->Confirm("crouch", op));
    EXPECT_THAT(peer->Spoken(), IsEmpty());
  }
  {
    SCOPED_TRACE("while recording: refused without a prompt");
    pipeline->ResumeListeningSilently();
    peer->SetRecording();
    EXPECT_FALSE(peer->Confirm("jump", peer->Op("jump")));
    EXPECT_THAT(peer->Spoken(), IsEmpty());
  }
}

TEST_F(ResponseTest, ANewerConfirmationSupersedesTheOlderSilently) {
  peer->SetAlwaysConfirm({"jump"});
  auto op = peer->Op("jump");
  std::atomic<int> first{-1}, second{-1};
  std::thread t1([&] { first = peer->Confirm("jump", op); });
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  std::thread t2([&] { second = peer->Confirm("jump", op); });
  t1.join();
  EXPECT_EQ(first.load(), 0);
  ASSERT_TRUE(parts.clock.BlockUntilWaiters(1));
  EXPECT_EQ(peer->State(), EngineState::kConfirming);
  ASSERT_TRUE(peer->Reply(true));
  t2.join();
  EXPECT_EQ(second.load(), 1);
  EXPECT_EQ(peer->State(), EngineState::kExecuting);
  EXPECT_THAT(peer->Spoken(), ElementsAre("Please confirm", "Please confirm"));
}

TEST_F(ResponseTest, TerminalOutcomeStampsTheOperation) {
  auto op = peer->Op("anything");
  op->Authority.accountScoped = true;
  op->Authority.accountID = "";
  op->Authority.gameID = "game-1";
  op->chatSubmissionID = "chat-1";
  peer->Terminal("anything", op);
  peer->Terminal("anything", nullptr);
  auto entries = logger->Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].OwnerID, "guest");
  EXPECT_EQ(entries[0].GameID, "game-1");
  EXPECT_EQ(entries[0].ChatSubmissionID, "chat-1");
  EXPECT_EQ(entries[0].Outcome->CommandID, op->CommandID);
  EXPECT_EQ(entries[0].Outcome->Stage, "resolution");
  EXPECT_EQ(entries[1].OwnerID, "");
  EXPECT_EQ(entries[1].Outcome->CommandID.size(), 36u);
  EXPECT_NE(entries[0].ID, entries[1].ID);
}

TEST(LocalAdmission, Rules) {
  ResolveResult r;
  r.Source = " MANUAL_fuzzy ";
  EXPECT_TRUE(isManualSource(r.Source));
  EXPECT_TRUE(localResultUsesProfileOnlyAuthority(r));
  r.Source = "cached";
  EXPECT_FALSE(localResultUsesProfileOnlyAuthority(r));
  EXPECT_FALSE(isSystemOnlyProfileResult(r));
  r.ActionType = "vision_setup";
  EXPECT_TRUE(isSystemOnlyProfileResult(r));
  r.ActionType = "keyboard";
  r.Source = " SYSTEM ";
  EXPECT_TRUE(isSystemOnlyProfileResult(r));
  r.Source = "manual";
  r.ActionType = " Mouse ";
  r.InputKind = "Literal";
  EXPECT_TRUE(manualResultHasLiteralInputKind("mouse", r));
  EXPECT_FALSE(manualResultHasLiteralInputKind("vjoy", r));
  EXPECT_THAT(cleanKeyCombo({" F5 ", "", "  ", "LSHIFT"}), ElementsAre("F5", "LSHIFT"));
}

}  // namespace
}  // namespace ombrel::engine
