// Local results run through the pipeline's own execution against a recording injector and the
// in-memory action log: what is pressed, logged, spoken, remembered and committed, and where
// the engine ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "base/concurrency/channel.h"
#include "engine/executor/policy_input_injector.h"
#include "engine/fakes/memory_action_logger.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/response_fakes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"
#include "engine/pipeline/response/local_execution.h"
#include "engine/pipeline/speech/spoken_copy.h"

namespace ombrel::engine {

class PipelineLocalExecutionPeer : PipelineTestAccess {
 public:
  explicit PipelineLocalExecutionPeer(Pipeline& p) : p_(p) {}

  // Bindings "jump" (the space key, described "Jump") and "crouch" (the c key).
  void SetProfile() {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = "prof";
    ctxOf(p_).activeProfileName = "Profile";
    ctxOf(p_).activeBindingSetID = "set";
    ctxOf(p_).bindings = {{"jump", nlohmann::json{{"description", "Jump"}}},
                        {"crouch", nlohmann::json::object()}};
    BindingDef jump;
    jump.Type = "keyboard";
    jump.Key = "space";
    BindingDef crouch;
    crouch.Type = "keyboard";
    crouch.Key = "c";
    ctxOf(p_).bindingDefs = {{"jump", jump}, {"crouch", crouch}};
  }
  void AddBinding(const std::string& id, const BindingDef& def) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).bindings[id] = nlohmann::json::object();
    ctxOf(p_).bindingDefs[id] = def;
  }
  void SetActiveProfile(const std::string& id) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).activeProfileID = id;
  }
  void SetTTSProvider(const std::string& provider) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).ttsProvider = provider;
  }
  void SetAlwaysConfirm(std::set<std::string> ids) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).alwaysConfirmActions = std::move(ids);
  }
  void SetResolver(std::shared_ptr<Resolver> r) {
    std::unique_lock lk(locksOf(p_).mu);
    componentsOf(p_).resolver = std::move(r);
  }
  naturalCommandRef Op(const std::string& text) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, false);
  }
  // The command road's hand-over: "executing", then the result under its execution authority.
  void Run(const std::string& transcript, const naturalCommandRef& op, const ResolveResult& r) {
    resolutionOf(p_).setStateForOperation(op, EngineState::kExecuting);
    ResolutionStageTestPeer::runExecuteCommandForOperation(resolutionOf(p_), transcript, op, resolutionOf(p_).localExecutionAuthorityForResult(op, r),
                                     r);
  }
  bool RunNow(const std::string& transcript, const naturalCommandRef& op,
              const ResolveResult& r) {
    resolutionOf(p_).setStateForOperation(op, EngineState::kExecuting);
    return ResponseStageTestPeer::executeCommandNowWithLocalTTSDeferralForOutcome(responseOf(p_), transcript, false, op,
                                                             {op->Authority}, r);
  }
  void Commit(const naturalCommandRef& op, const ResolveResult& r) {
    ResponseStageTestPeer::commitSelectedPrivateCacheEntryForOperation(responseOf(p_), op, r);
  }
  void SpeakDeferred(std::shared_ptr<base::Channel<std::string>> ch, const std::string& fallback,
                     const naturalCommandRef& op) {
    ResponseStageTestPeer::speakDeferredActionTTSForAuthorityWithResponse(responseOf(p_), std::move(ch), fallback, false, nullptr,
                                                      op->Authority);
  }
  std::vector<gateway::HistoryEntry> History() { return ResponseStageTestPeer::actionHistoryCopy(responseOf(p_)); }
  std::vector<gateway::HistoryEntry> RequestHistory(const naturalCommandRef& op) {
    std::string profile;
    return ResolutionStageTestPeer::buildNaturalResolveRequest(resolutionOf(p_), "next", op, "cmd", profile).ActionHistory;
  }
  size_t QueuedSpeech() { return SpeechStageTestPeer::ttsQueue(speechOf(p_)).Size(); }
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
  void OwnQuickReactCycle(const naturalCommandRef& op) {
    std::unique_lock lk(locksOf(p_).mu);
    ResolutionStageTestPeer::quickReactOperationID(resolutionOf(p_)) = op->CommandID;
  }
  void SetTelemetry(std::shared_ptr<TelemetryEmitter> t) { p_.SetTelemetry(std::move(t)); }

 private:
  Pipeline& p_;
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::EventuallyTrue;
using testing::LogLines;
using testing::RecordingInjector;

std::string Copy(const std::string& key) { return spokenCopy("en-US", key, {}); }

ResolveResult Manual(const std::string& action, const std::string& type,
                     const std::string& inputKind = "") {
  ResolveResult r;
  r.Matched = true;
  r.Action = action;
  r.ActionType = type;
  r.InputKind = inputKind;
  r.Source = "manual";
  return r;
}

ResolveResult Cached(const std::string& action, const std::string& type) {
  ResolveResult r = Manual(action, type);
  r.Source = "cached";
  return r;
}

// A resolver that records the cache selections committed to it.
class CommitResolver final : public Resolver, public PrivateCacheSelectionCommitter {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  bool CommitSelectedPrivateCacheEntry(const std::string& profile, const std::string& set,
                                       const ResolveResult& r) override {
    std::lock_guard lk(mu);
    commits.push_back(profile + "/" + set + "/" + r.Action);
    return promote;
  }
  std::vector<std::string> Commits() {
    std::lock_guard lk(mu);
    return commits;
  }
  bool promote = true;

 private:
  std::mutex mu;
  std::vector<std::string> commits;
};

class LocalExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parts.logger = logger;
    parts.injector = injector;
    if (policed) {
      parts.injector = std::make_shared<executor::PolicyInputInjector>(
          injector, [] { return executor::DefaultBlockedKeybinds(); });
    }
    pipeline = parts.Build();
    peer = std::make_unique<PipelineLocalExecutionPeer>(*pipeline);
    peer->SetProfile();
    peer->SetResolver(resolver);
  }
  void TearDown() override {
    peer.reset();
    pipeline.reset();
  }
  ActionLogEntry OnlyEntry() {
    auto entries = logger->Entries();
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? ActionLogEntry{} : entries[0];
  }

  std::shared_ptr<testing::MemoryActionLogger> logger =
      std::make_shared<testing::MemoryActionLogger>();
  std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
  bool policed = false;
  std::shared_ptr<CommitResolver> resolver = std::make_shared<CommitResolver>();
  testing::PipelineParts parts;
  std::unique_ptr<Pipeline> pipeline;
  std::unique_ptr<PipelineLocalExecutionPeer> peer;
};

TEST_F(LocalExecutionTest, ManualLiteralComboPressesKeysInOrderAndLogsMatchedPhrase) {
  auto op = peer->Op("search");
  ASSERT_TRUE(op);
  ResolveResult r = Manual(" ctrl + shift+f ", "keyboard", "literal");
  r.MatchedPhrase = " open search ";
  r.TTSText = "Searching";
  // The early reply is queued before the input is sent.
  size_t queuedAtInput = 0;
  injector->onInput = [&](const std::string&) { queuedAtInput = peer->QueuedSpeech(); };
  peer->Run("search", op, r);

  EXPECT_THAT(injector->Lines(), ElementsAre("combo ctrl+shift+f"));
  EXPECT_EQ(queuedAtInput, 1u);
  const ActionLogEntry e = OnlyEntry();
  EXPECT_TRUE(e.Success);
  EXPECT_EQ(e.InputSummary, "ctrl+shift+f");
  EXPECT_EQ(e.ActionName, "open search");
  EXPECT_EQ(e.MatchedPhrase, " open search ");
  EXPECT_EQ(e.Source, "manual");
  EXPECT_EQ(e.ResponseText, "Searching");
  ASSERT_TRUE(e.Outcome);
  EXPECT_EQ(e.Outcome->CommandID, op->CommandID);
  EXPECT_THAT(peer->Spoken(), ElementsAre("Searching"));
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);
  ASSERT_EQ(peer->History().size(), 1u);
  EXPECT_EQ(peer->History()[0].Phrase, "search");
  EXPECT_EQ(peer->History()[0].Action, " ctrl + shift+f ");
}

TEST_F(LocalExecutionTest, BoundActionUsesItsBindingAndCatalogueName) {
  auto op = peer->Op("jump");
  ResolveResult r = Manual("jump", "keyboard");
  peer->Run("jump", op, r);

  EXPECT_THAT(injector->Lines(), ElementsAre("combo space"));
  const ActionLogEntry e = OnlyEntry();
  EXPECT_TRUE(e.Success);
  EXPECT_EQ(e.ActionName, "Jump");
  EXPECT_EQ(e.InputSummary, "space");
  // Without a reply text of its own the reply is the generic one.
  EXPECT_THAT(peer->Spoken(), ElementsAre("Command executed"));
}

TEST_F(LocalExecutionTest, LiteralMouseAndVJoyButtons) {
  auto op = peer->Op("fire");
  peer->Run("fire", op, Manual(" Left ", "mouse", "literal"));
  EXPECT_THAT(injector->Lines(), ElementsAre("click left"));
  EXPECT_EQ(OnlyEntry().InputSummary, "Mouse button 1");

  auto op2 = peer->Op("boost");
  peer->Run("boost", op2, Manual("1:btn:3", "vjoy", "literal"));
  ASSERT_EQ(logger->Entries().size(), 2u);
  const ActionLogEntry e = logger->Entries()[1];
  EXPECT_TRUE(e.Success) << e.Outcome->ErrorCategory;
  EXPECT_EQ(e.InputSummary, "vJoy 1 button 3");
}

// Behind the keybind policy, Alt+F4 is refused however a local command would press it: typed
// as a literal, bound with the hold activation mode, held for a requested time, or as the
// second half of a composite (which says that it failed). Nothing of it is pressed.
TEST_F(LocalExecutionTest, FailuresAreLoggedSilentlyAndReturnToListening) {
  struct Case {
    const char* name;
    ResolveResult result;
    bool injectorFails;
    std::vector<std::string> input;
    std::string error;
    bool policed = false;  // behind the built-in blocked keybinds
    std::vector<std::string> spoken = {};
  };
  BindingDef held;
  held.Type = "keyboard";
  held.Key = "F4";
  held.Modifiers = {"LALT"};
  held.ActivationMode = "hold";
  BindingDef pressed = held;
  pressed.ActivationMode = "press";
  ResolveResult duration = Manual("close_now", "keyboard");
  duration.DurationMs = 400;
  ResolveResult composite = Manual("jump_and_close", "composite_action");
  composite.Composite = CompositeDefinition{{"jump", "close"}, 0};
  const std::string blocked = "blocked keybind: Alt+F4";
  const std::vector<Case> cases = {
      // A "key" result names keys, not actions: an existing binding of that ID is not used.
      {"key without literal", Manual("jump", "key"), false, {}, "binding definition unavailable"},
      {"keyboard without binding", Manual("nothing", "keyboard"), false, {},
       "binding definition unavailable"},
      {"unknown type", Manual("nothing", "gesture"), false, {},
       "unsupported action type \"gesture\""},
      {"injector refuses", Manual("ctrl+s", "keyboard", "literal"), true, {"combo ctrl+s"},
       "injector refused"},
      {"blocked literal", Manual("alt+f4", "keyboard", "literal"), false, {}, blocked, true},
      {"blocked hold mode", Manual("close", "keyboard"), false, {}, blocked, true},
      {"blocked requested duration", duration, false, {}, blocked, true},
      {"blocked composite half", composite, false, {"combo space"}, blocked, true,
       {Copy("command_failed")}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TearDown();
    logger = std::make_shared<testing::MemoryActionLogger>();
    injector = std::make_shared<RecordingInjector>();
    auto telemetry = std::make_shared<testing::FakeTelemetry>();
    policed = tc.policed;
    SetUp();
    peer->AddBinding("close", held);
    peer->AddBinding("close_now", pressed);
    peer->SetTelemetry(telemetry);
    peer->SetTTSProvider("tone");  // the reply would follow the input
    injector->fail = tc.injectorFails;
    auto op = peer->Op("do it");
    peer->Run("do it", op, tc.result);

    EXPECT_EQ(injector->Lines(), tc.input);
    const ActionLogEntry e = OnlyEntry();
    EXPECT_FALSE(e.Success);
    ASSERT_TRUE(e.Outcome);
    EXPECT_EQ(e.Outcome->ErrorCategory, "execution_failed");
    EXPECT_EQ(peer->Spoken(), tc.spoken);
    EXPECT_EQ(peer->State(), EngineState::kListening);
    EXPECT_THAT(peer->History(), IsEmpty());
    std::string error;
    for (const auto& [event, fields] : telemetry->events()) {
      if (event == "Action Executed" && fields) {
        EXPECT_EQ(fields->at("success"), "false");
        error = fields->at("error");
      }
    }
    EXPECT_EQ(error, tc.error);
  }
}

// The early reply goes out before the input; input that then fails is announced after it, so
// the failure is never left standing as a success. A quick-react announcement counts as that
// reply too.
TEST_F(LocalExecutionTest, EarlyReplyIsFollowedByTheFailureWhenTheActionFails) {
  for (bool quickReact : {false, true}) {
    SCOPED_TRACE(quickReact ? "quick react" : "early reply");
    TearDown();
    logger = std::make_shared<testing::MemoryActionLogger>();
    injector = std::make_shared<RecordingInjector>();
    SetUp();
    injector->fail = true;
    auto op = peer->Op("save");
    if (quickReact) peer->OwnQuickReactCycle(op);
    ResolveResult r = Manual("ctrl+s", "keyboard", "literal");
    r.TTSText = "Saving";
    peer->Run("save", op, r);
    if (quickReact) {
      EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("command_failed")));
    } else {
      EXPECT_THAT(peer->Spoken(), ElementsAre("Saving", Copy("command_failed")));
    }
    const ActionLogEntry e = OnlyEntry();
    EXPECT_FALSE(e.Success);
    EXPECT_EQ(e.ResponseText, Copy("command_failed"));
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
}

TEST_F(LocalExecutionTest, ToneProviderRepliesAfterTheInput) {
  peer->SetTTSProvider("tone");
  size_t queuedAtInput = 99;
  injector->onInput = [&](const std::string&) { queuedAtInput = peer->QueuedSpeech(); };
  auto op = peer->Op("save");
  ResolveResult r = Manual("ctrl+s", "keyboard", "literal");
  r.TTSText = "Saved";
  peer->Run("save", op, r);
  EXPECT_EQ(queuedAtInput, 0u);
  EXPECT_THAT(peer->Spoken(), ElementsAre("Saved"));
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);
  EXPECT_TRUE(OnlyEntry().Success);
}

TEST_F(LocalExecutionTest, QuickReactCommandIsNotAnnouncedTwice) {
  auto op = peer->Op("leap");
  peer->OwnQuickReactCycle(op);
  ResolveResult r = Cached("jump", "keyboard");
  r.TTSText = "Jumping";
  peer->Run("leap", op, r);
  EXPECT_THAT(injector->Lines(), ElementsAre("combo space"));
  EXPECT_THAT(peer->Spoken(), IsEmpty());
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_TRUE(OnlyEntry().Success);
}

TEST_F(LocalExecutionTest, RefusalsSpeakTheirMessageWithoutLogging) {
  LogLines log;
  auto op = peer->Op("set up vision");
  peer->Run("set up vision", op, Manual("vision", "vision_setup"));
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("use_system_chat")));
  EXPECT_EQ(peer->State(), EngineState::kListening);

  // The source contract lets no cached dynamic action through, so the check is met on the
  // direct road only.
  auto op2 = peer->Op("dash");
  EXPECT_FALSE(peer->RunNow("dash", op2, Cached("ctrl+d", "dynamic_action")));
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("unverified_disabled")));
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_THAT(log.All(),
              HasSubstr("[Pipeline] blocked cached unverified action \"ctrl+d\" (unverified "
                        "disabled)"));

  auto op3 = peer->Op("dash");
  peer->Run("dash", op3, Cached("ctrl+d", "dynamic_action"));
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("command_no_longer_available")));
  EXPECT_EQ(peer->State(), EngineState::kListening);

  EXPECT_THAT(logger->Entries(), IsEmpty());
  EXPECT_THAT(injector->Lines(), IsEmpty());
}

TEST_F(LocalExecutionTest, RefusedConfirmationAndCompositePreflightAreTerminalOutcomes) {
  peer->SetAlwaysConfirm({"jump"});
  auto op = peer->Op("jump");
  std::thread t([&] { peer->Run("jump", op, Manual("jump", "keyboard")); });
  ASSERT_TRUE(EventuallyTrue([&] { return peer->State() == EngineState::kConfirming; }));
  ASSERT_TRUE(peer->Reply(false));
  t.join();
  EXPECT_THAT(injector->Lines(), IsEmpty());
  ASSERT_EQ(logger->Entries().size(), 1u);
  EXPECT_EQ(logger->Entries()[0].Outcome->Outcome, "resolution_failed");
  EXPECT_EQ(logger->Entries()[0].Outcome->ErrorCategory, "confirmation_cancelled");
  peer->Spoken();

  auto op2 = peer->Op("combo");
  ResolveResult r = Manual("combo", "composite_action");
  r.Composite = CompositeDefinition{{"jump"}, std::nullopt};  // one action is not a composite
  peer->Run("combo", op2, r);
  ASSERT_EQ(logger->Entries().size(), 2u);
  EXPECT_EQ(logger->Entries()[1].Outcome->ErrorCategory, "policy_blocked");
  EXPECT_THAT(peer->Spoken(), ElementsAre(Copy("action_not_bound")));
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_THAT(injector->Lines(), IsEmpty());
}

TEST_F(LocalExecutionTest, HistoryKeepsTheLastTwentyAndTravelsWithCloudResolves) {
  peer->SetTTSProvider("tone");
  for (int i = 0; i < 25; ++i) {
    const std::string phrase = "jump " + std::to_string(i);
    peer->Run(phrase, peer->Op(phrase), Manual("jump", "keyboard"));
  }
  const auto history = peer->History();
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().Phrase, "jump 5");
  EXPECT_EQ(history.back().Phrase, "jump 24");
  EXPECT_EQ(history.back().Action, "jump");
  EXPECT_EQ(history.back().Source, "manual");
  const auto sent = peer->RequestHistory(peer->Op("next"));
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.front().Phrase, "jump 5");
}

TEST_F(LocalExecutionTest, CacheHitWithGenericReplyIsCommittedThenSpoken) {
  auto op = peer->Op("leap");
  ResolveResult r = Cached("jump", "keyboard");
  r.GenericTTSText = " \"Jumping\" ";
  r.PrivateCacheSelection = PrivateCacheSelection{7};
  r.StarterMatcherKind = "starter_exact";
  size_t queuedAtInput = 99;
  injector->onInput = [&](const std::string&) { queuedAtInput = peer->QueuedSpeech(); };
  peer->Run("leap", op, r);

  EXPECT_EQ(queuedAtInput, 0u);  // the reply was left to the commit
  EXPECT_THAT(resolver->Commits(), ElementsAre("prof/set/jump"));
  ASSERT_EQ(parts.events.Count("ombrel:starter-promoted"), 1u);
  EXPECT_EQ(parts.events.Payloads("ombrel:starter-promoted")[0], "starter_exact");
  EXPECT_THAT(peer->Spoken(), ElementsAre("Jumping"));
  EXPECT_EQ(peer->State(), EngineState::kSpeaking);
  // The entry has no owner here, so the reply reaches the tracker that would update it.
  EXPECT_EQ(currentResponse(op->responseTracker), "Jumping");
}

TEST_F(LocalExecutionTest, CommitNeedsTheSameProfileAndAPromotionWithAKind) {
  ResolveResult r = Cached("jump", "keyboard");
  r.PrivateCacheSelection = PrivateCacheSelection{1};
  r.StarterMatcherKind = "starter_exact";

  auto op = peer->Op("leap");
  peer->SetActiveProfile("other");
  peer->Commit(op, r);
  EXPECT_THAT(resolver->Commits(), IsEmpty());
  peer->SetActiveProfile("prof");

  r.StarterMatcherKind.clear();
  peer->Commit(peer->Op("leap"), r);
  EXPECT_THAT(resolver->Commits(), ElementsAre("prof/set/jump"));
  EXPECT_EQ(parts.events.Count("ombrel:starter-promoted"), 0u);

  // Manual results are never committed, whatever they carry.
  ResolveResult manual = Manual("jump", "keyboard");
  manual.PrivateCacheSelection = PrivateCacheSelection{2};
  manual.GenericTTSText = "Jumping";
  peer->Run("jump", peer->Op("jump"), manual);
  EXPECT_EQ(resolver->Commits().size(), 1u);
}

TEST_F(LocalExecutionTest, DeferredReplySpeaksTheFirstFreshVariantElseTheGenericText) {
  struct Case {
    const char* name;
    std::optional<std::string> sent;
    std::string want;
  };
  for (const Case& tc : {Case{"fresh variant", " Up we go ", "Up we go"},
                         Case{"blank variant", "   ", "Jumping"},
                         Case{"closed without one", std::nullopt, "Jumping"}}) {
    SCOPED_TRACE(tc.name);
    auto ch = std::make_shared<base::Channel<std::string>>(1);
    if (tc.sent) ch->TrySend(*tc.sent);
    ch->Close();
    peer->SpeakDeferred(ch, "\"Jumping\"", peer->Op("leap"));
    const auto spoken = peer->Spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_EQ(spoken[0], tc.want);
    EXPECT_EQ(peer->State(), EngineState::kSpeaking);
  }
}

TEST_F(LocalExecutionTest, DeferredReplyIsDroppedWhenTheProfileChangedWhileWaiting) {
  auto ch = std::make_shared<base::Channel<std::string>>(1);
  auto op = peer->Op("leap");
  std::thread waiter([&] { peer->SpeakDeferred(ch, "Jumping", op); });
  peer->SetActiveProfile("other");
  ch->TrySend("Up we go");
  waiter.join();
  EXPECT_THAT(peer->Spoken(), IsEmpty());
}

}  // namespace
}  // namespace ombrel::engine
