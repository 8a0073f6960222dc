// Quick react, guided commands and typed game-chat commands, on a pipeline whose timers run on
// a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "base/time/fake_clock.h"
#include "engine/fakes/event_recorder.h"
#include "engine/fakes/response_fakes.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineCommandStagesPeer : PipelineTestAccess {
 public:
  explicit PipelineCommandStagesPeer(Pipeline& p) : p_(p) {}

  void SetProfile() {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = "prof";
    ctxOf(p_).activeProfileName = "Profile";
    ctxOf(p_).activeBindingSetID = "set";
    ctxOf(p_).gameID = "game";
    ctxOf(p_).bindings = {{"jump", nlohmann::json{{"key", "space"}}}};
    ctxOf(p_).bindingDefs = {{"jump", BindingDef{}}};
  }
  uint64_t SetState(EngineState s) { return coreOf(p_).setState(s); }
  EngineState State() { return listeningOf(p_).currentPipelineState(); }
  gatewayResolveAuthority Capture() {
    auto a = resolutionOf(p_).captureGatewayResolveAuthorityWithToken(true);
    a.profileScoped = true;
    return a;
  }
  naturalCommandRef Prepare(const std::string& text) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, true);
  }
  void SpokenEntry(const std::string& text, const speechCapture& c) {
    ResolutionStageTestPeer::resolveNaturalSpokenTranscript(resolutionOf(p_), text, c);
  }
  bool TryQuickReact(const std::string& text, const naturalCommandRef& op) {
    return ResolutionStageTestPeer::tryQuickReactForOperation(resolutionOf(p_), text, op);
  }
  void NotifySpeechStart() { ListeningStageTestPeer::notifySpeechStart(listeningOf(p_)); }
  // A speech-start signal that belongs to the command's own utterance (no new generation).
  void SignalSameUtterance() { ResolutionStageTestPeer::quickReactCancelCh(resolutionOf(p_)).TrySend(Signal{}); }
  void ReportExecuting(const naturalCommandRef& op) { resolutionOf(p_).reportGuidedCommandExecuting(op); }
  void Complete(const naturalCommandRef& op, bool ok) { resolutionOf(p_).completeGuidedCommand(op, ok); }
  void Fail(const naturalCommandRef& op, const std::string& r) { resolutionOf(p_).failGuidedCommand(op, r); }
  std::vector<std::string> QueuedSpeech() {
    std::vector<std::string> out;
    while (auto r = SpeechStageTestPeer::ttsQueue(speechOf(p_)).TryReceive()) out.push_back(r->Text);
    return out;
  }
  std::optional<bool> ConfirmationReply() { return ResponseStageTestPeer::confirmCh(responseOf(p_)).TryReceive(); }
  std::optional<std::string> SequenceReply() { return ResponseStageTestPeer::seqConfirmCh(responseOf(p_))->TryReceive(); }
  void SetSequenceConfirming() {
    std::unique_lock lk(locksOf(p_).mu);
    SequenceState s;
    s.Status = "confirming";
    ResponseStageTestPeer::seqState(responseOf(p_)) = s;
  }
  void WaitTasks() { runOf(p_).tasks.Wait(); }
  void SetYesNoDecision() {
    speechRoutingHandoffs r = *listeningOf(p_).currentRouting();
    r.systemConfirmationDecision = testing::YesNoDecision;
    p_.SetSpeechRoutingHandoffs(std::move(r));
  }

 private:
  Pipeline& p_;
};

namespace {

using namespace std::chrono_literals;

class ScriptedResolver final : public Resolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    std::lock_guard lk(mu);
    return local;
  }
  void Set(ResolveResult r) {
    std::lock_guard lk(mu);
    local = std::move(r);
  }
  std::mutex mu;
  ResolveResult local;
};

// Plays nothing; remembers what it was asked to say.
class RecordingPlayer final : public CachedTTSPlayer {
 public:
  base::Error Cancel() override { return {}; }
  base::Error Play(const base::Context&, const TTSRequest& r) override {
    std::unique_lock lk(mu);
    played.push_back(r.Text);
    cv.notify_all();
    cv.wait(lk, [&] { return !hold; });
    return {};
  }
  void Hold() {
    std::lock_guard lk(mu);
    hold = true;
  }
  void Release() {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  }
  void WaitPlaying() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !played.empty(); });
  }
  void SetEngine(std::shared_ptr<TTSEngine>) override {}
  void SetRequestNormalizer(TTSRequestNormalizer) override {}
  void SetVolume(int64_t) override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  std::vector<std::string> Played() {
    std::lock_guard lk(mu);
    return played;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  std::vector<std::string> played;
};

ResolveResult Learned(const std::string& reply) {
  return ResolveResult{.Matched = true,
                       .Action = "jump",
                       .ActionType = "keyboard",
                       .Source = "cached",
                       .CacheSource = "starter_generated",
                       .CachePhrase = "lower the gear",
                       .CacheEntryID = "starter-1",
                       .TTSText = reply,
                       .SpeechLocale = "en-US"};
}

struct CommandStagesFixture : ::testing::Test {
  void SetUp() override {
    p = NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, resolver, nullptr,
                    nullptr, player, nullptr, events.Func(), nullptr, nullptr, clock);
    peer = std::make_unique<PipelineCommandStagesPeer>(*p);
    peer->SetProfile();
    p->SetAccountIDProvider([] { return std::string("user-1"); });
    naturalCommandHandoffs h;
    h.executeCommandForOperation = [this](const std::string&, const naturalCommandRef& op,
                                          const std::vector<gatewayResolveAuthority>&,
                                          const ResolveResult&) {
      peer->ReportExecuting(op);
      executed.fetch_add(1);
      peer->Complete(op, true);
    };
    p->SetNaturalCommandHandoffs(h);
  }
  void TearDown() override {
    static_cast<void>(p->Stop());
    peer.reset();
    p.reset();
  }
  // A spoken command that owns the "processing" state, as the controller hands it over.
  naturalCommandRef Processing(const std::string& text) {
    peer->SetState(EngineState::kProcessing);
    naturalCommandRef op = peer->Prepare(text);
    op->spoken = true;
    return op;
  }
  // A quick-react cycle whose announcement is over and whose cancel window is open.
  void OpenQuickReactWindow() {
    p->SetQuickReactConfig(true);
    resolver->Set(Learned("Gear down"));
    naturalCommandRef op = Processing("lower the gear");
    ASSERT_TRUE(peer->TryQuickReact("lower the gear", op));
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }
  speechCapture ProcessingCapture() {
    speechCapture c;
    c.authority = peer->Capture();
    c.processingStateRevision = peer->SetState(EngineState::kProcessing);
    return c;
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const auto& e : events.Payloads("ombrel:quick-react-status")) out.push_back(e["status"]);
    return out;
  }
  std::vector<nlohmann::json> Guided() { return events.Payloads("ombrel:guided-command"); }
  size_t Terminals() {
    size_t n = 0;
    for (const auto& e : Guided()) n += e["stage"] == "done" || e["stage"] == "failed";
    return n;
  }

  base::FakeClock clock;
  testing::EventRecorder events;
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>();
  std::shared_ptr<RecordingPlayer> player = std::make_shared<RecordingPlayer>();
  std::atomic<int> executed{0};
  std::unique_ptr<Pipeline> p;
  std::unique_ptr<PipelineCommandStagesPeer> peer;
};

// --- Quick react ---

TEST(QuickReactEvaluator, OnlyExactCachedHitsWithAReplyQualify) {
  defaultQuickReactEvaluator eval;
  ResolveResult ok = Learned("Gear down");
  EXPECT_TRUE(eval.Qualifies(ok, false));
  EXPECT_FALSE(eval.Qualifies(ok, true));
  ResolveResult r = ok;
  r.Source = "proximity";
  EXPECT_FALSE(eval.Qualifies(r, false));
  r.Source = "Cached";
  EXPECT_FALSE(eval.Qualifies(r, false));
  r = ok;
  r.TTSText.clear();
  EXPECT_FALSE(eval.Qualifies(r, false));
  r = ok;
  r.ActionType = "key_press";
  EXPECT_FALSE(eval.Qualifies(r, false));
}

TEST_F(CommandStagesFixture, SpeechInsideTheWindowSpeaksCanceledAndTheActionDoesNotRun) {
  ASSERT_NO_FATAL_FAILURE(OpenQuickReactWindow());
  EXPECT_EQ(player->Played(), std::vector<std::string>{"Gear down"});
  EXPECT_EQ(peer->State(), EngineState::kQuickReactAnnouncing);
  peer->NotifySpeechStart();
  clock.Advance(1500ms);  // the speech start came first: the window's end does not matter
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_EQ(peer->QueuedSpeech(), std::vector<std::string>{"Canceled"});
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"announcing", "cancelled"}));
  EXPECT_FALSE(events.Payloads("ombrel:quick-react-status")[1].contains("action"));
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CommandStagesFixture, SpeechStartedSinceTheCommandCancelsBeforeItIsAnnounced) {
  p->SetQuickReactConfig(true);
  resolver->Set(Learned("Gear down"));
  naturalCommandRef op = Processing("lower the gear");
  peer->NotifySpeechStart();  // after the command's own utterance, before the cycle looks
  ASSERT_TRUE(peer->TryQuickReact("lower the gear", op));
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_TRUE(player->Played().empty());
  EXPECT_EQ(Statuses(), std::vector<std::string>{"cancelled"});
  EXPECT_EQ(peer->QueuedSpeech(), std::vector<std::string>{"Canceled"});
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CommandStagesFixture, SpeechDuringTheAnnouncementCancelsAsSoonAsItEnds) {
  p->SetQuickReactConfig(true);
  resolver->Set(Learned("Gear down"));
  player->Hold();
  naturalCommandRef op = Processing("lower the gear");
  ASSERT_TRUE(peer->TryQuickReact("lower the gear", op));
  player->WaitPlaying();
  peer->NotifySpeechStart();
  player->Release();
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_EQ(peer->QueuedSpeech(), std::vector<std::string>{"Canceled"});
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"announcing", "cancelled"}));
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CommandStagesFixture, WindowThatPassesPerformsTheAction) {
  ASSERT_NO_FATAL_FAILURE(OpenQuickReactWindow());
  peer->SignalSameUtterance();  // the command's own speech start does not cancel
  clock.Advance(1500ms);
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 1);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"announcing", "executed"}));
  EXPECT_EQ(events.Payloads("ombrel:quick-react-status")[1]["action"], "jump");
  EXPECT_TRUE(peer->QueuedSpeech().empty());
  EXPECT_EQ(peer->State(), EngineState::kExecuting);
}

TEST_F(CommandStagesFixture, SwitchingQuickReactDuringTheWindowAbortsSilently) {
  ASSERT_NO_FATAL_FAILURE(OpenQuickReactWindow());
  p->SetQuickReactConfig(false);
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_TRUE(peer->QueuedSpeech().empty());
  EXPECT_EQ(Statuses(), std::vector<std::string>{"announcing"});
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

TEST_F(CommandStagesFixture, QuickReactOffOrAResultWithoutReplyTakesTheOrdinaryRoute) {
  resolver->Set(Learned("Gear down"));
  EXPECT_FALSE(peer->TryQuickReact("lower the gear", Processing("lower the gear")));
  p->SetQuickReactConfig(true);
  resolver->Set(Learned(""));
  EXPECT_FALSE(peer->TryQuickReact("lower the gear", Processing("lower the gear")));
  p->SetPerformanceMode(true);
  resolver->Set(Learned("Gear down"));
  EXPECT_FALSE(peer->TryQuickReact("lower the gear", Processing("lower the gear")));
}

// Quick react that takes a streaming command without running a cycle closes its request, so
// it holds none of the live places; otherwise the ninth such command is refused.
TEST_F(CommandStagesFixture, StreamingCommandTakenWithoutACycleEndsItsRequest) {
  p->SetQuickReactConfig(true);
  p->SetStreamingResponsesEnabled(true);
  resolver->Set(Learned("Gear down"));
  for (const char* how : {"refused begin", "stale authority"}) {
    SCOPED_TRACE(how);
    for (int i = 0; i < 9; ++i) {
      naturalCommandRef op = Processing("lower the gear");
      ASSERT_TRUE(op) << i;
      ASSERT_TRUE(op->streaming);
      if (std::string(how) == "refused begin") {
        peer->SetState(EngineState::kListening);  // the request no longer owns the state
      } else {
        ++op->Authority.bindingGeneration;  // pinned to bindings that have changed since
      }
      EXPECT_TRUE(peer->TryQuickReact("lower the gear", op));
      EXPECT_TRUE(op->streaming->terminal);
    }
  }
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_TRUE(player->Played().empty());
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

// --- Guided commands ---

TEST_F(CommandStagesFixture, GuidedCommandRunsEveryStageWithOneTerminalEvent) {
  resolver->Set(Learned(""));
  peer->SetState(EngineState::kListening);
  ASSERT_FALSE(p->ArmGuidedCommand("starter-1", " Lower the gear ", "jump"));
  peer->SpokenEntry("lower  the GEAR", ProcessingCapture());
  peer->WaitTasks();
  std::vector<std::string> stages;
  for (const auto& e : Guided()) {
    stages.push_back(e["stage"]);
    EXPECT_FALSE(e.contains("recoveryReason")) << e.dump();
  }
  EXPECT_EQ(stages,
            (std::vector<std::string>{"ready", "heard", "resolving", "executing", "done"}));
  EXPECT_EQ(executed.load(), 1);
}

TEST_F(CommandStagesFixture, GuidedCommandThroughQuickReactEndsDoneAfterTheWindow) {
  p->SetQuickReactConfig(true);
  resolver->Set(Learned("Gear down"));
  peer->SetState(EngineState::kListening);
  ASSERT_FALSE(p->ArmGuidedCommand("starter-1", "lower the gear", "jump"));
  peer->SpokenEntry("lower the gear", ProcessingCapture());
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(1500ms);
  peer->WaitTasks();
  ASSERT_EQ(Guided().size(), 5u);
  EXPECT_EQ(Guided().back()["stage"], "done");
  EXPECT_EQ(Terminals(), 1u);
}

TEST_F(CommandStagesFixture, GuidedCommandFailsWithItsRecoveryReason) {
  struct Case {
    const char* name;
    std::string transcript;
    ResolveResult result;
    std::string reason;
    int executed;  // an ordinary command still runs after "different_command"
  };
  ResolveResult manual = Learned("");
  manual.Source = "manual";
  ResolveResult otherEntry = Learned("");
  otherEntry.CacheEntryID = "starter-2";
  ResolveResult unbound = Learned("");
  unbound.Action = "fly";
  ResolveResult miss;
  for (const Case& c : {Case{"different", "lower gear", Learned(""), "different_command", 1},
                        Case{"manual", "lower the gear", manual, "resolution_collision", 0},
                        Case{"other entry", "lower the gear", otherEntry, "resolution_collision", 0},
                        Case{"other action", "lower the gear", unbound, "action_mismatch", 0},
                        Case{"miss", "lower the gear", miss, "resolve_miss", 0}}) {
    SCOPED_TRACE(c.name);
    events.Clear();
    executed.store(0);
    resolver->Set(c.result);
    peer->SetState(EngineState::kListening);
    ASSERT_FALSE(p->ArmGuidedCommand("starter-1", "lower the gear", "jump"));
    peer->SpokenEntry(c.transcript, ProcessingCapture());
    peer->WaitTasks();
    ASSERT_EQ(Terminals(), 1u);
    EXPECT_EQ(Guided().back(),
              (nlohmann::json{{"stage", "failed"}, {"recoveryReason", c.reason}}));
    EXPECT_EQ(executed.load(), c.executed);
    if (c.executed == 0) {
      EXPECT_EQ(peer->State(), EngineState::kListening);
    }
  }
}

TEST_F(CommandStagesFixture, ArmingIsRefusedWithoutAnEvent) {
  EXPECT_EQ(p->ArmGuidedCommand("starter-1", "   ", "jump").Message(), "action_mismatch");
  peer->SetState(EngineState::kProcessing);
  EXPECT_EQ(p->ArmGuidedCommand("starter-1", "lower the gear", "jump").Message(),
            "listener_unavailable");
  p->SetAccountIDProvider([] { return std::string(); });
  peer->SetState(EngineState::kListening);
  EXPECT_EQ(p->ArmGuidedCommand("starter-1", "lower the gear", "jump").Message(),
            "unknown_authority");
  EXPECT_TRUE(Guided().empty());
}

TEST_F(CommandStagesFixture, ValidationNamesTheReasonAndArmsNothing) {
  resolver->Set(Learned(""));
  peer->SetState(EngineState::kListening);
  EXPECT_FALSE(p->ValidateGuidedCommand("starter-1", "lower the gear", "jump"));
  EXPECT_EQ(p->ValidateGuidedCommand("starter-1", "lower the gear", "crouch").Message(),
            "action_mismatch");
  peer->SetState(EngineState::kProcessing);
  EXPECT_EQ(p->ValidateGuidedCommand("starter-1", "lower the gear", "jump").Message(),
            "listener_unavailable");
  EXPECT_TRUE(Guided().empty());
}

TEST_F(CommandStagesFixture, CompletingAndFailingTogetherEndOnce) {
  resolver->Set(Learned(""));
  for (int i = 0; i < 50; ++i) {
    events.Clear();
    naturalCommandRef op = Processing("lower the gear");
    op->guidedCommand = std::make_shared<guidedCommandArming>();
    std::thread a([&] { peer->Complete(op, true); });
    std::thread b([&] { peer->Fail(op, "unknown_authority"); });
    a.join();
    b.join();
    ASSERT_EQ(Terminals(), 1u);
  }
}

TEST_F(CommandStagesFixture, StopEndsAnArmedCommandAndAQuickReactWindow) {
  p->SetQuickReactConfig(true);
  resolver->Set(Learned("Gear down"));
  peer->SetState(EngineState::kListening);
  ASSERT_FALSE(p->ArmGuidedCommand("starter-1", "lower the gear", "jump"));
  peer->SpokenEntry("lower the gear", ProcessingCapture());
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  ASSERT_FALSE(p->Stop());
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
  EXPECT_EQ(Terminals(), 1u);
  EXPECT_EQ(Guided().back(),
            (nlohmann::json{{"stage", "failed"}, {"recoveryReason", "listener_unavailable"}}));

  // An armed command that nobody said.
  auto q = NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, resolver, nullptr,
                       nullptr, nullptr, nullptr, events.Func(), nullptr, nullptr, clock);
  PipelineCommandStagesPeer(*q).SetState(EngineState::kListening);
  events.Clear();
  ASSERT_FALSE(q->ArmGuidedCommand("starter-1", "lower the gear", "jump"));
  ASSERT_FALSE(q->Stop());
  EXPECT_EQ(Guided().back(),
            (nlohmann::json{{"stage", "failed"}, {"recoveryReason", "listener_unavailable"}}));
}

// --- Typed game-chat commands ---

TEST_F(CommandStagesFixture, TypedYesWhileConfirmingIsTheConfirmation) {
  peer->SetYesNoDecision();
  peer->SetState(EngineState::kConfirming);
  auto admitted = p->InjectGameChatCommand("yes", "prof", "sub-1");
  ASSERT_TRUE(admitted) << admitted.error().Message();
  EXPECT_TRUE(admitted->Confirmation);
  auto second = p->InjectGameChatCommand("yes", "prof", "sub-2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "a confirmation is already waiting to be processed");
  EXPECT_EQ(peer->ConfirmationReply(), std::optional<bool>(true));
  auto unclear = p->InjectGameChatCommand("maybe", "prof", "sub-3");
  ASSERT_FALSE(unclear);
  EXPECT_EQ(unclear.error().Message(), "answer the pending confirmation with yes or no");
  peer->WaitTasks();
  EXPECT_EQ(events.Count("ombrel:game-chat-finished"), 0u);
  EXPECT_EQ(executed.load(), 0);
  EXPECT_EQ(peer->State(), EngineState::kConfirming);

  // A sequence waiting for its go-ahead takes the decision text.
  peer->SetState(EngineState::kListening);
  peer->SetSequenceConfirming();
  auto sequence = p->InjectGameChatCommand("no", "prof", "sub-4");
  ASSERT_TRUE(sequence) << sequence.error().Message();
  EXPECT_TRUE(sequence->Confirmation);
  EXPECT_EQ(peer->SequenceReply(), std::optional<std::string>("cancel"));
  EXPECT_FALSE(peer->ConfirmationReply());
}

TEST_F(CommandStagesFixture, TypedCommandRunsAndReportsItsEnd) {
  resolver->Set(Learned(""));
  peer->SetState(EngineState::kListening);
  auto admitted = p->InjectGameChatCommand("  lower the gear ", " prof ", "sub-1");
  ASSERT_TRUE(admitted) << admitted.error().Message();
  EXPECT_FALSE(admitted->Confirmation);
  ASSERT_TRUE(events.WaitFor("ombrel:game-chat-finished", 1));
  EXPECT_EQ(events.Payloads("ombrel:game-chat-finished")[0],
            (nlohmann::json{{"submissionId", "sub-1"}, {"ownerId", "user:user-1"}}));
  EXPECT_EQ(executed.load(), 1);
}

TEST_F(CommandStagesFixture, SignedOutTypedCommandIsManualOnlyAndOwnedByGuest) {
  p->SetAccountIDProvider([] { return std::string(); });
  resolver->Set(Learned(""));  // a learned hit does not count without an account
  peer->SetState(EngineState::kListening);
  auto admitted = p->InjectGameChatCommand("lower the gear", "prof", "sub-9");
  ASSERT_TRUE(admitted) << admitted.error().Message();
  ASSERT_TRUE(events.WaitFor("ombrel:game-chat-finished", 1));
  EXPECT_EQ(events.Payloads("ombrel:game-chat-finished")[0],
            (nlohmann::json{{"submissionId", "sub-9"}, {"ownerId", "guest"}}));
  EXPECT_EQ(executed.load(), 0);
  EXPECT_EQ(peer->QueuedSpeech(), std::vector<std::string>{"No manual action found"});
}

// Streaming switched off between the command's preparation and its admission.
TEST_F(CommandStagesFixture, TypedCommandIsRefusedWhenStreamingEndsBeforeAdmission) {
  p->SetStreamingResponsesEnabled(true);
  p->SetAuthorityMutationGate([this](const std::string&, bool, const std::function<void()>& inner) {
    p->SetStreamingResponsesEnabled(false);
    inner();
    return true;
  });
  peer->SetState(EngineState::kListening);
  auto admitted = p->InjectGameChatCommand("lower the gear", "prof", "sub-1");
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().Message(), "streaming response policy changed; please try again");
  EXPECT_EQ(peer->State(), EngineState::kListening);
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
}

TEST_F(CommandStagesFixture, TypedCommandRefusalsLeaveTheStateAlone) {
  struct Case {
    std::string message, profile;
    EngineState state;
    std::string error;
  };
  for (const Case& c :
       {Case{"jump", " ", EngineState::kListening, "activate a setup before sending a game command"},
        Case{"   ", "prof", EngineState::kListening, "command cannot be empty"},
        Case{"jump", "other", EngineState::kListening,
             "the active setup changed; review the command target and try again"},
        Case{"jump", "prof", EngineState::kProcessing,
             "a command or voice capture is in progress; please wait"},
        Case{"jump", "prof", EngineState::kSpeaking,
             "a command or voice capture is in progress; please wait"}}) {
    SCOPED_TRACE(c.error);
    peer->SetState(c.state);
    auto admitted = p->InjectGameChatCommand(c.message, c.profile, "sub-1");
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().Message(), c.error);
    EXPECT_EQ(peer->State(), c.state);
  }
  peer->WaitTasks();
  EXPECT_EQ(executed.load(), 0);
}

}  // namespace
}  // namespace ombrel::engine
