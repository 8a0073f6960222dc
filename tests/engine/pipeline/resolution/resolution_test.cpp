// Command resolution: authorities and policy fencing, natural-command routing, the cloud
// resolve against a scripted fake gateway on loopback, learned rules and the bindings hash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/time/clock.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/pipeline.h"
#include "engine/fakes/event_recorder.h"
#include "engine/fakes/fake_components.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/fakes/resolve_policy.h"
#include "engine/pipeline/resolution/resolution_peer.h"

namespace ombrel::engine {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;
using namespace std::chrono_literals;

using testing::kContext;
using testing::kInput;
using testing::kOutput;
using testing::kProducer;
using testing::Policy;
using testing::PolicyJson;
const std::string kCommandID = "6f1c2f4e-8a3b-4c1d-9e2f-0a1b2c3d4e5f";

nlohmann::json Answer(const std::string& type) {
  return {{"type", type},          {"command_id", kCommandID},  {"tts_text", "Done"},
          {"policy_snapshot", PolicyJson()}, {"producer_policy_id", kProducer}};
}

FakeReply Reply(const nlohmann::json& body, std::chrono::milliseconds delay = 0ms) {
  return FakeReply{200, body.dump(), {}, delay};
}

// "operation_in_progress" for our command, to be repeated after Retry-After seconds.
FakeReply Busy(int retryAfter) {
  FakeReply busy = FakeGateway::OperationInProgress(retryAfter);
  busy.body =
      nlohmann::json{{"error", "operation_in_progress"}, {"command_id", kCommandID}}.dump();
  return busy;
}

class FixedToken final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "token-1"; }
  base::Result<std::string> RefreshToken() override {
    return base::Fail(base::Error::New("no session"));
  }
};

std::shared_ptr<gateway::HTTPClient> ClientFor(const FakeGateway& gw) {
  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = gw.url();
  cfg.AppVersion = "0.46.25";
  return gateway::NewHTTPClient(cfg, std::make_shared<FixedToken>());
}

class ScriptedResolver final : public Resolver, public ManualOnlyResolver {
 public:
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  ResolveResult Resolve(const std::string&, const std::string&, const std::string&) override {
    return local;
  }
  ResolveResult ResolveManualOnly(const std::string&, const std::string&,
                                  const std::string&) override {
    return manual;
  }
  ResolveResult local, manual;
};

class RecordingStore final : public gateway::LearnedRuleStore {
 public:
  base::Error SaveLearnedRule(const std::string& profile, const gateway::NewRule& rule) override {
    std::lock_guard lk(mu);
    saved.emplace_back(profile, rule);
    return {};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, gateway::NewRule>> saved;
};

class RecordingLog final : public ActionLogger {
 public:
  void Append(const ActionLogEntry& e) override {
    std::lock_guard lk(mu);
    entries.push_back(e);
  }
  std::vector<std::string> Categories() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Outcome ? e.Outcome->ErrorCategory : "");
    return out;
  }
  std::mutex mu;
  std::vector<ActionLogEntry> entries;
};

// A clock whose waits return at once and are remembered.
class RecordingSleepClock final : public base::Clock {
 public:
  base::MonoTime Now() const override { return base::SystemClock().Now(); }
  base::WallTime WallNow() const override { return base::SystemClock().WallNow(); }
  base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) override {
    std::lock_guard lk(mu);
    sleeps.push_back(d);
    return ctx.Err();
  }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return base::SystemClock().AfterFunc(d, std::move(fn));
  }
  base::Ticker NewTicker(std::chrono::nanoseconds period) override {
    return base::SystemClock().NewTicker(period);
  }
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> sleeps;
};

// A pipeline with a profile, two bindings, a policy and a gateway on loopback; signed in.
struct ResolutionFixture : ::testing::Test {
  void SetUp() override {
    resolver = std::make_shared<ScriptedResolver>();
    p = NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, resolver, nullptr,
                    nullptr, nullptr, log, events.Func(), nullptr, nullptr);
    peer = std::make_unique<PipelineResolutionPeer>(*p);
    peer->SetProfile();
    p->SetAccountIDProvider([this] { return account(); });
    p->SetGateway(ClientFor(gw), store);
    ASSERT_TRUE(p->SetResolvePolicySnapshot(Policy()));
  }
  std::string account() {
    std::lock_guard lk(mu);
    return accountID;
  }
  void SetAccount(std::string id) {
    std::lock_guard lk(mu);
    accountID = std::move(id);
  }
  // A spoken command that owns the "processing" state, as the controller hands it over.
  naturalCommandRef Processing(const std::string& text) {
    peer->SetState(EngineState::kProcessing);
    naturalCommandRef op = peer->Prepare(text, true);
    op->CommandID = kCommandID;
    op->spoken = true;
    return op;
  }

  std::mutex mu;
  std::string accountID = "user-1";
  FakeGateway gw;
  testing::EventRecorder events;
  std::shared_ptr<ScriptedResolver> resolver;
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::unique_ptr<Pipeline> p;
  std::unique_ptr<PipelineResolutionPeer> peer;
};

// --- Budget and retry of the REST resolve ---

TEST(ParseCommands, AnAbsentListIsAnEmptyOne) {
  for (const char* raw : {"", "null", "[]", " null "}) {
    SCOPED_TRACE(raw);
    auto cmd = parseCommands<gateway::SingleActionCommand>(raw);
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().Message(), "empty commands array");
  }
  EXPECT_EQ(parseCommands<gateway::SingleActionCommand>("{}").error().Message(),
            "commands is not a JSON array");
  EXPECT_TRUE(parseCommands<gateway::SingleActionCommand>(R"([{"action_id":"jump"}])"));
}

TEST(NaturalCommandRetry, FirstAttemptLeavesAShareOfTheBudgetForOneRetry) {
  EXPECT_EQ(firstAttemptTimeout(40s), 30s);
  EXPECT_EQ(firstAttemptTimeout(10s), 5s);
  EXPECT_EQ(firstAttemptTimeout(30s), 20s);
}

// Under ThreadSanitizer the fake server's second worker makes a (suppressed) report about the
// HTTP library's own hand-over, and matching it against the suppressions symbolises it first:
// that holds the second request for about two seconds. The budget is stretched there so that
// what is left of it after the first attempt still holds the second.
#if defined(__SANITIZE_THREAD__)
constexpr int kBudgetScale = 6;
#else
constexpr int kBudgetScale = 1;
#endif

TEST(NaturalCommandRetry, TimedOutFirstAttemptIsRetriedOnceInsideTheBudget) {
  const std::chrono::milliseconds budget = 2000ms * kBudgetScale;
  FakeGateway gw;
  gw.Script("/resolve", {Reply(Answer("noop"), 1500ms * kBudgetScale), Reply(Answer("noop"))});
  auto client = ClientFor(gw);
  gateway::ResolveRequest req;
  req.ProtocolVersion = 1;
  req.CommandID = kCommandID;
  const auto start = std::chrono::steady_clock::now();
  auto answer = resolveNaturalCommandWithRetry(base::Context::Background(), *client, budget, req,
                                               base::SystemClock());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(gw.Exchanges().size(), 2u);
  EXPECT_LT(took, budget);  // both calls fit in the budget: the second one used what was left
}

TEST(NaturalCommandRetry, SecondTimeoutIsReturned) {
  FakeGateway gw;
  gw.Script("/resolve", {Reply(Answer("noop"), 1500ms)});
  auto client = ClientFor(gw);
  gateway::ResolveRequest req;
  req.ProtocolVersion = 1;
  req.CommandID = kCommandID;
  auto answer = resolveNaturalCommandWithRetry(base::Context::Background(), *client, 1s, req,
                                               base::SystemClock());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(base::Is(answer.error(), base::DeadlineExceeded()));
  // The second request was sent; the server may read it only after the client gave up on it.
  EXPECT_TRUE(testing::EventuallyTrue([&] { return gw.Exchanges().size() == 2u; }));
}

TEST(NaturalCommandRetry, OperationInProgressWaitsItsClampedRetryAfter) {
  struct Case {
    int retryAfter;
    std::chrono::seconds wait;
  };
  for (Case c : {Case{0, 1s}, Case{45, 30s}, Case{3, 3s}}) {
    FakeGateway gw;
    const FakeReply busy = Busy(c.retryAfter);
    gw.Script("/resolve", {busy, busy, Reply(Answer("noop"))});
    RecordingSleepClock clock;
    gateway::ResolveRequest req;
    req.ProtocolVersion = 1;
    req.CommandID = kCommandID;
    auto answer =
        resolveNaturalCommandWithRetry(base::Context::Background(), *ClientFor(gw), 40s, req, clock);
    ASSERT_TRUE(answer) << c.retryAfter << ": " << answer.error().Message();
    EXPECT_EQ(gw.Exchanges().size(), 3u);
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{c.wait, c.wait}))
        << "Retry-After " << c.retryAfter;
  }
}

TEST(NaturalCommandRetry, WaitLongerThanTheBudgetEndsWithTheDeadline) {
  FakeGateway gw;
  gw.Script("/resolve", {Busy(1)});
  gateway::ResolveRequest req;
  req.ProtocolVersion = 1;
  req.CommandID = kCommandID;
  auto answer = resolveNaturalCommandWithRetry(base::Context::Background(), *ClientFor(gw), 500ms,
                                               req, base::SystemClock());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(base::Is(answer.error(), base::DeadlineExceeded())) << answer.error().Message();
}

TEST(NaturalCommandRetry, ForeignCommandIDsFailTheIdentityCheck) {
  gateway::ResolveRequest req;
  req.ProtocolVersion = 1;
  req.CommandID = " abc ";
  EXPECT_FALSE(validateNaturalCommandResponseIdentity("abc", req));
  EXPECT_TRUE(base::Is(validateNaturalCommandResponseIdentity("abd", req),
                       ErrResponseIdentityMismatch()));
  req.CommandID = "";
  EXPECT_TRUE(validateNaturalCommandResponseIdentity("", req));
  req.ProtocolVersion = 2;
  EXPECT_FALSE(validateNaturalCommandResponseIdentity("other", req));
}

// --- Bindings hash ---

TEST(ResolveBindingsHash, SameEntriesHashAlike) {
  EXPECT_EQ(resolveBindingsHash({}), "");
  const std::string one = resolveBindingsHash({{"a", nlohmann::json::parse("1")}});
  EXPECT_EQ(one, resolveBindingsHash({{"a", nlohmann::json::parse("1.0")}}));
  EXPECT_EQ(one.size(), 64u);
  nlohmann::json x = nlohmann::json::parse(R"({"z":1,"a":[true,null,"<&>"]})");
  nlohmann::json y = nlohmann::json::parse(R"({"a":[true,null,"<&>"],"z":1.0})");
  EXPECT_EQ(resolveBindingsHash({{"k", x}}), resolveBindingsHash({{"k", y}}));
  EXPECT_NE(one, resolveBindingsHash({{"a", nlohmann::json::parse("2")}}));
}

// --- Authorities and the resolve policy ---

TEST_F(ResolutionFixture, PolicyRepublishedWithOnlyRefreshChangedKeepsAuthoritiesCurrent) {
  const gatewayResolveAuthority a = peer->Capture();
  gateway::ResolvePolicySnapshot same = Policy();
  same.RefreshAfterMs = 120000;
  ASSERT_TRUE(p->SetResolvePolicySnapshot(same));
  EXPECT_TRUE(peer->Current(a));
  EXPECT_EQ(p->CurrentResolvePolicySnapshot().RefreshAfterMs, 120000);

  gateway::ResolvePolicySnapshot invalid = Policy();
  invalid.InputPolicyID = "nope";
  EXPECT_FALSE(p->SetResolvePolicySnapshot(invalid));
  EXPECT_TRUE(peer->Current(a));

  gateway::ResolvePolicySnapshot wider = Policy();
  wider.OutputProducerPolicyIDs.push_back(kInput);
  ASSERT_TRUE(p->SetResolvePolicySnapshot(wider));
  EXPECT_FALSE(peer->Current(a));
  EXPECT_FALSE(peer->Mutate(a, [] {}));
}

TEST_F(ResolutionFixture, AuthorityFollowsSignInProfileAndStop) {
  const gatewayResolveAuthority a = peer->Capture();
  EXPECT_TRUE(a.tokenPinned);
  EXPECT_EQ(a.accessToken, "token-1");
  EXPECT_TRUE(peer->Current(a));
  int ran = 0;
  EXPECT_TRUE(peer->Mutate(a, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);

  SetAccount("");
  gatewayResolveAuthority signedOut = peer->Capture();
  EXPECT_FALSE(peer->Current(signedOut));
  EXPECT_FALSE(peer->Current(a));
  signedOut.localControl = true;
  EXPECT_TRUE(peer->Current(signedOut));  // local actions of a signed-out user still run
  SetAccount("user-1");

  const gatewayResolveAuthority b = peer->Capture();
  gatewayResolveAuthority loose = b;
  loose.profileScoped = false;
  peer->SetBindingSet("other");
  EXPECT_FALSE(peer->Current(b));
  EXPECT_TRUE(peer->Current(loose));

  ASSERT_FALSE(p->Stop());
  EXPECT_FALSE(peer->Current(loose));
  EXPECT_FALSE(peer->Mutate(loose, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST_F(ResolutionFixture, InputFenceRunsOnlyForTheCurrentInputPolicy) {
  int ran = 0;
  EXPECT_FALSE(p->WithCurrentInputAuthority(kContext, "  ", [&] { ++ran; }));
  EXPECT_TRUE(p->WithCurrentInputAuthority(" " + kContext + " ", kInput + " ", [&] { ++ran; }));
  EXPECT_FALSE(p->WithCurrentInputAuthority(kContext, kOutput, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST_F(ResolutionFixture, ActionExecutionStampsTheLeaseAndReusesIt) {
  auto [lease, stamped] = peer->Begin({});
  ASSERT_TRUE(lease);
  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_TRUE(stamped[0].localControl);
  EXPECT_TRUE(stamped[0].profileScoped);
  EXPECT_EQ(stamped[0].execution, lease);
  auto [nested, same] = peer->Begin(stamped);
  EXPECT_EQ(nested, lease);  // without waiting for itself
  lease->finish();
  EXPECT_FALSE(peer->Begin(stamped).first);
}

// --- Slot and resolve activity ---

TEST_F(ResolutionFixture, NewerSlotCancelsTheOlderAndItsActivity) {
  const uint64_t rev = peer->SetState(EngineState::kProcessing);
  auto [ctx1, s1] = peer->BeginSlot(rev);
  ASSERT_NE(s1, 0u);
  auto a1 = peer->BeginActivity(s1);
  ASSERT_TRUE(a1);
  auto [ctx2, s2] = peer->BeginSlot(std::nullopt);
  EXPECT_TRUE(ctx1.IsDone());
  EXPECT_FALSE(peer->Claim(s1, peer->Capture()));
  auto activity = events.Payloads("ombrel:resolve-activity");
  EXPECT_EQ(activity, (std::vector<nlohmann::json>{true, false}));
  a1->finish();  // replaced: nothing more
  EXPECT_EQ(events.Count("ombrel:resolve-activity"), 2u);
  peer->FinishSlot(s2);
  peer->FinishSlot(s2);  // twice is harmless
  EXPECT_EQ(peer->State(), EngineState::kListening);

  auto [ctx3, refused] = peer->BeginSlot(rev);  // not "processing" at that revision any more
  EXPECT_EQ(refused, 0u);
  EXPECT_TRUE(ctx3.IsDone());
}

TEST_F(ResolutionFixture, InvalidationDeclinesOnlyAnOpenConfirmation) {
  p->SetSessionRevisionProvider(nullptr);  // every provider change invalidates
  EXPECT_FALSE(peer->ConfirmationReply());
  peer->SetState(EngineState::kConfirming);
  p->SetSessionRevisionProvider(nullptr);
  EXPECT_EQ(peer->ConfirmationReply(), std::optional<bool>(false));
}

// --- Routing ---

TEST_F(ResolutionFixture, SignedOutMissSpeaksAndAsksForSignIn) {
  SetAccount("");
  peer->SetState(EngineState::kProcessing);
  speechCapture c;
  c.authority = peer->Capture();
  c.processingStateRevision = 0;
  peer->SpokenEntry("open the map", c);
  EXPECT_EQ(peer->QueuedSpeech(), std::vector<std::string>{"No manual action found"});
  ASSERT_EQ(events.Count("ombrel:natural-command-sign-in-required"), 1u);
  EXPECT_EQ(events.Payloads("ombrel:natural-command-sign-in-required")[0],
            (nlohmann::json{{"reason", "manual_action_not_found"}, {"source", "natural_command"}}));
  EXPECT_TRUE(gw.Exchanges().empty());
}

TEST_F(ResolutionFixture, SignedOutManualCommandStillExecutes) {
  SetAccount("");
  resolver->manual = ResolveResult{.Matched = true, .Action = "jump", .Source = "manual"};
  std::vector<gatewayResolveAuthority> got;
  naturalCommandHandoffs h;
  h.executeCommandForOperation = [&](const std::string&, const naturalCommandRef&,
                                     const std::vector<gatewayResolveAuthority>& a,
                                     const ResolveResult&) { got = a; };
  p->SetNaturalCommandHandoffs(h);
  peer->SetState(EngineState::kProcessing);
  speechCapture c;
  c.authority = peer->Capture();
  peer->SpokenEntry("jump", c);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].accountScoped);
  EXPECT_FALSE(got[0].tokenPinned);
  EXPECT_EQ(peer->State(), EngineState::kExecuting);
}

// The gateway's lookup grant: only exact manual matches stay local, quick react is skipped, and
// anything else goes to the cloud with the capability.
TEST_F(ResolutionFixture, LookupGrantKeepsOnlyExactManualMatchesLocal) {
  resolver->local = ResolveResult{.Matched = true, .Action = "jump", .ActionType = "keyboard",
                                  .Source = "cached", .SpeechLocale = "en-US"};
  // A snapshot whose capability is anything but the grant is refused as a whole, so "absent"
  // is the one other case that reaches a command.
  gateway::ResolvePolicySnapshot refused = Policy();
  refused.LookupCapability = gateway::ResolveLookupCapability{2, "lookup-v1", true};
  EXPECT_FALSE(p->SetResolvePolicySnapshot(refused));
  for (bool granted : {true, false}) {
    SCOPED_TRACE(granted ? "granted" : "absent");
    gateway::ResolvePolicySnapshot policy = Policy();
    if (granted) policy.LookupCapability = gateway::ResolveLookupCapability{1, "lookup-v1", true};
    ASSERT_TRUE(p->SetResolvePolicySnapshot(policy));
    gw.Script("/resolve", {Reply(Answer("noop"))});
    int quickReact = 0, executed = 0;
    naturalCommandHandoffs h;
    h.tryQuickReactForOperation = [&](const std::string&, const naturalCommandRef&) {
      ++quickReact;
      return false;
    };
    h.executeCommandForOperation = [&](const std::string&, const naturalCommandRef&,
                                       const std::vector<gatewayResolveAuthority>&,
                                       const ResolveResult&) { ++executed; };
    p->SetNaturalCommandHandoffs(h);
    const size_t sent = gw.Exchanges().size();
    speechCapture capture;
    capture.authority = peer->Capture();
    capture.processingStateRevision = peer->SetState(EngineState::kProcessing);
    peer->SpokenEntry("jump", capture);
    peer->WaitTasks();
    if (granted) {
      EXPECT_EQ(quickReact, 0);
      EXPECT_EQ(executed, 0);
      ASSERT_EQ(gw.Exchanges().size(), sent + 1);
      EXPECT_EQ(nlohmann::json::parse(gw.Exchanges().back().body)["lookup_capability"], 1);
    } else {
      EXPECT_EQ(quickReact, 1);
      EXPECT_EQ(executed, 1);
      EXPECT_EQ(gw.Exchanges().size(), sent);
    }
  }
}

// An operation whose authority ended before the gateway call gives the engine back.
TEST_F(ResolutionFixture, StaleAuthorityBeforeTheCloudReturnsToListening) {
  naturalCommandRef op = Processing("open the map");
  peer->BumpBindingGeneration();
  peer->Route("open the map", op);
  peer->WaitTasks();
  EXPECT_EQ(peer->State(), EngineState::kListening);
  EXPECT_TRUE(gw.Exchanges().empty());
}

TEST_F(ResolutionFixture, PreviousActionIsOfferedForThirtySeconds) {
  const auto now = std::chrono::system_clock::now();
  PreviousActionContext prev{"jump", "jump", "manual", now - 30s, "prof", "set"};
  EXPECT_TRUE(previousActionContextEligible("prof", "set", now, prev));
  prev.ExecutedAt = now - 30s - 1ms;
  EXPECT_FALSE(previousActionContextEligible("prof", "set", now, prev));
  prev.ExecutedAt = now;
  EXPECT_FALSE(previousActionContextEligible("other", "set", now, prev));
  EXPECT_TRUE(previousActionContextEligible("", "set", now, prev));
  EXPECT_FALSE(previousActionContextEligible("prof", "set2", now, prev));
}

TEST(NaturalCommandLocales, LearnedResultsMustFitTheCommandsLanguages) {
  ResolveResult learned{.Matched = true, .Action = "jump", .Source = "cached",
                        .SpeechLocale = "fr-FR"};
  EXPECT_FALSE(localResultExecutableForLocales("en-US", "en-US", learned));
  EXPECT_TRUE(localResultExecutableForLocales("fr-CA", "fr-FR", learned));
  learned.Source = "manual";
  EXPECT_TRUE(localResultExecutableForLocales("en-US", "en-US", learned));
  ResolveResult keyPress{.Matched = true, .Action = "x", .ActionType = "key_press",
                         .Source = "proximity"};
  EXPECT_FALSE(localResultAllowedBySourceContract(keyPress));
}

// --- The cloud resolve against the fake gateway ---

TEST_F(ResolutionFixture, AnswersEndInTheirOutcomeCategories) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string category;  // empty: dispatched
  };
  nlohmann::json noSnapshot = Answer("noop");
  noSnapshot.erase("policy_snapshot");
  nlohmann::json otherContext = Answer("noop");
  otherContext["policy_snapshot"]["input_context_id"] = "si1_" + std::string(64, 'e');
  nlohmann::json emptyCommands = Answer("single_action");
  emptyCommands["commands"] = nlohmann::json::array();
  nlohmann::json unknownAction = Answer("single_action");
  unknownAction["commands"] = {{{"action_id", "fly"}, {"confidence", 0.9}}};
  nlohmann::json lookup = Answer("lookup");
  nlohmann::json lookupNoProducer = Answer("lookup");
  lookupNoProducer.erase("producer_policy_id");
  nlohmann::json noopNoProducer = Answer("noop");
  noopNoProducer.erase("producer_policy_id");
  nlohmann::json multiOff = Answer("multi_action");
  multiOff["commands"] = {{{"sequence", {{{"type", "command"}, {"command_name", "jump"}}}}}};
  nlohmann::json badComposite = Answer("composite_action");
  badComposite["commands"] = {{{"actions", {"jump", "jump"}}, {"confidence", 0.9}}};
  nlohmann::json goodComposite = Answer("composite_action");
  goodComposite["commands"] = {{{"actions", {"jump", "crouch"}}, {"confidence", 0.9}}};
  nlohmann::json foreign = Answer("noop");
  foreign["command_id"] = "someone-else";
  const std::vector<Case> cases = {
      {"dynamic action", Reply(Answer("dynamic_action")), "policy_blocked"},
      {"unverified action", Reply(Answer("unverified_action")), "policy_blocked"},
      {"empty commands", Reply(emptyCommands), "malformed_response"},
      {"unknown action", Reply(unknownAction), "policy_blocked"},
      {"sequences off", Reply(multiOff), "policy_blocked"},
      {"composite of one action", Reply(badComposite), "policy_blocked"},
      {"composite", Reply(goodComposite), ""},
      {"lookup not granted", Reply(lookup), "malformed_response"},
      {"lookup without producer", Reply(lookupNoProducer), "language_policy_changed"},
      {"noop without producer", Reply(noopNoProducer), ""},
      {"no snapshot", Reply(noSnapshot), "language_policy_changed"},
      {"other input context", Reply(otherContext), "language_policy_changed"},
      {"clarification over REST", Reply(Answer("clarification_required")), "malformed_response"},
      {"unknown type", Reply(Answer("banana")), ""},
      {"not JSON", FakeReply{200, "{\"type\":", {}, 0ms}, "gateway_unavailable"},
      {"foreign command ID", Reply(foreign), "gateway_unavailable"},
      {"server error", FakeReply{500, R"({"error":"boom"})", {}, 0ms}, "gateway_unavailable"},
      {"old version", FakeReply{426, R"({"error":"app_version_unsupported"})", {}, 0ms},
       "app_version_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.Script("/resolve", {c.reply});
    int dispatched = 0;
    naturalCommandHandoffs h;
    h.handleAIResponseWithTTSContextForOperation =
        [&](const gateway::AIResponse&, const std::string&, const naturalCommandRef&, int64_t,
            const ttsVariantRequestContext&, const gatewayResolveAuthority& a) {
          ++dispatched;
          return a;
        };
    p->SetNaturalCommandHandoffs(h);
    const size_t before = log->Categories().size();
    naturalCommandRef op = Processing("do the thing");
    peer->Gateway("do the thing", op);
    auto categories = log->Categories();
    if (c.category.empty()) {
      EXPECT_EQ(categories.size(), before);
      EXPECT_EQ(dispatched, 1);
    } else {
      ASSERT_EQ(categories.size(), before + 1);
      EXPECT_EQ(categories.back(), c.category);
      EXPECT_EQ(dispatched, 0);
      EXPECT_EQ(log->entries.back().Outcome->Outcome, "resolution_failed");
      EXPECT_EQ(log->entries.back().Source, "gateway");
      EXPECT_EQ(log->entries.back().OwnerID, "user:user-1");
    }
    EXPECT_EQ(peer->State(), EngineState::kListening);
    peer->QueuedSpeech();
  }
  const auto sent = nlohmann::json::parse(gw.Exchanges().back().body);
  EXPECT_EQ(sent["command_id"], kCommandID);
  EXPECT_EQ(sent["protocol_version"], 1);
  EXPECT_EQ(sent["request_purpose"], "live_command");
  EXPECT_EQ(sent["input_policy_id"], kInput);
  EXPECT_EQ(sent["resolution_facts"]["actions"]["jump"]["binding_available"], true);
  EXPECT_EQ(gw.Exchanges().back().headers["authorization"], "Bearer token-1");
  EXPECT_EQ(events.Count("ombrel:error"), 1u);
  // Every cloud wait showed the indicator and ended it.
  auto activity = events.Payloads("ombrel:resolve-activity");
  EXPECT_EQ(std::count(activity.begin(), activity.end(), true),
            std::count(activity.begin(), activity.end(), false));
}

// A changed language policy: a typed command is sent again under the new policy and a new
// command ID; a spoken one installs the policy and ends.
TEST_F(ResolutionFixture, LanguagePolicyChangedRetriesTypedCommandsOnly) {
  nlohmann::json changed = PolicyJson();
  changed["input_policy_id"] = "lp1_" + std::string(64, '1');
  const FakeReply refusal{409,
                          nlohmann::json{{"error", "language_policy_changed"},
                                         {"policy_snapshot", changed}}
                              .dump()};
  nlohmann::json answer = Answer("noop");
  answer["policy_snapshot"] = changed;
  FakeReply ok = Reply(answer);
  ok.echoCommandID = true;
  for (bool spoken : {false, true}) {
    SCOPED_TRACE(spoken ? "spoken" : "typed");
    ASSERT_TRUE(p->SetResolvePolicySnapshot(Policy()));
    gw.Script("/resolve", {refusal, ok});
    int dispatched = 0;
    naturalCommandHandoffs h;
    h.handleAIResponseWithTTSContextForOperation =
        [&](const gateway::AIResponse&, const std::string&, const naturalCommandRef&, int64_t,
            const ttsVariantRequestContext&, const gatewayResolveAuthority& a) {
          ++dispatched;
          return a;
        };
    p->SetNaturalCommandHandoffs(h);
    const size_t sentBefore = gw.Exchanges().size();
    const size_t loggedBefore = log->Categories().size();
    naturalCommandRef op = Processing("status");
    op->spoken = spoken;
    peer->Gateway("status", op);
    const auto exchanges = gw.Exchanges();
    if (spoken) {
      EXPECT_EQ(exchanges.size(), sentBefore + 1);
      EXPECT_EQ(dispatched, 0);
      EXPECT_EQ(log->Categories().back(), "language_policy_changed");
      EXPECT_EQ(p->CurrentResolvePolicySnapshot().InputPolicyID, changed["input_policy_id"]);
    } else {
      ASSERT_EQ(exchanges.size(), sentBefore + 2);
      const auto retry = nlohmann::json::parse(exchanges.back().body);
      EXPECT_NE(retry["command_id"], kCommandID);
      EXPECT_EQ(retry["input_policy_id"], changed["input_policy_id"]);
      EXPECT_EQ(dispatched, 1);
      EXPECT_EQ(log->Categories().size(), loggedBefore);
    }
    EXPECT_EQ(peer->State(), EngineState::kListening);
  }
}

TEST_F(ResolutionFixture, SavedRuleEmitsCacheUpdated) {
  nlohmann::json r = Answer("single_action");
  r["commands"] = {{{"action_id", "jump"}, {"confidence", 0.9}}};
  r["learning_allowed"] = true;
  r["new_rule"] = {{"phrase", "hop"}, {"action_id", "jump"}, {"action_type", "single_action"},
                   {"confidence", 0.9}, {"tts_text", " Jumping "}};
  r["inverse_rule"] = {{"phrase", "stand"}, {"action_id", "fly"}, {"action_type", "single_action"},
                       {"confidence", 0.9}};
  gw.Script("/resolve", {Reply(r)});
  naturalCommandRef op = Processing("hop");
  peer->Gateway("hop", op);
  ASSERT_EQ(store->saved.size(), 1u);  // the inverse rule names no binding
  EXPECT_EQ(store->saved[0].first, "prof");
  EXPECT_EQ(store->saved[0].second.GenericText, "Jumping");
  EXPECT_EQ(store->saved[0].second.SpeechLocale, "en-US");
  ASSERT_EQ(events.Count("ombrel:cache-updated"), 1u);
  EXPECT_EQ(events.Payloads("ombrel:cache-updated")[0], (nlohmann::json{{"profileId", "prof"}}));
}

TEST_F(ResolutionFixture, NoLearningWhenNotAllowed) {
  nlohmann::json r = Answer("single_action");
  r["commands"] = {{{"action_id", "jump"}, {"confidence", 0.9}}};
  r["learning_allowed"] = "true";  // only the literal true counts
  r["new_rule"] = {{"phrase", "hop"}, {"action_id", "jump"}, {"action_type", "single_action"},
                   {"confidence", 0.9}};
  gw.Script("/resolve", {Reply(r)});
  peer->Gateway("hop", Processing("hop"));
  EXPECT_TRUE(store->saved.empty());
  EXPECT_EQ(events.Count("ombrel:cache-updated"), 0u);
}

TEST_F(ResolutionFixture, SignOutCancelsARunningResolvePromptly) {
  std::string revision = "user-1:1";
  std::mutex revisionMu;
  p->SetSessionRevisionProvider([&] {
    std::lock_guard lk(revisionMu);
    return revision;
  });
  gw.Script("/resolve", {Reply(Answer("noop"), 2000ms)});
  int dispatched = 0;
  naturalCommandHandoffs h;
  h.handleAIResponseWithTTSContextForOperation =
      [&](const gateway::AIResponse&, const std::string&, const naturalCommandRef&, int64_t,
          const ttsVariantRequestContext&, const gatewayResolveAuthority& a) {
        ++dispatched;
        return a;
      };
  p->SetNaturalCommandHandoffs(h);
  naturalCommandRef op = Processing("what now");
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point endedAt;
  std::thread resolve([&] {
    peer->Gateway("what now", op);
    endedAt = std::chrono::steady_clock::now();
    done = true;
  });
  while (gw.Exchanges().empty()) std::this_thread::sleep_for(1ms);
  const auto signedOutAt = std::chrono::steady_clock::now();
  {
    std::lock_guard lk(revisionMu);
    revision = "";
  }
  SetAccount("");
  resolve.join();
  const auto ms = std::chrono::duration<double, std::milli>(endedAt - signedOutAt).count();
  std::printf("[ measure  ] sign-out to resolve end: %.1f ms (gateway would answer in 2000 ms)\n", ms);
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(log->Categories().empty());
  EXPECT_TRUE(peer->QueuedSpeech().empty());
  EXPECT_EQ(peer->State(), EngineState::kListening);
}

// --- Resolve enrichment ---

struct EnrichmentFixture : ResolutionFixture {
  void SetUp() override {
    ResolutionFixture::SetUp();
    p->SetTelemetry(telemetry);
  }
  // An answer that asks for enrichment.
  static nlohmann::json Enrichable() {
    nlohmann::json r = Answer("communication");
    r["learning_allowed"] = true;
    r["enrichment_token"] = "enrich-1";
    r["request_id"] = "req-1";
    return r;
  }
  static nlohmann::json Enriched() {
    return {{"status", "completed"},
            {"request_id", "req-1"},
            {"learning_allowed", true},
            {"input_policy_id", kInput},
            {"output_policy_id", kOutput},
            {"producer_policy_id", kProducer},
            // Claims a composite without one: an enrichment's own rule is kept as it came.
            {"new_rule", {{"phrase", "map"}, {"action_id", "jump"},
                          {"action_type", "composite_action"}, {"confidence", 0.8}}},
            {"inverse_rule", {{"phrase", "no map"}, {"action_id", "fly"},
                              {"action_type", "single_action"}, {"confidence", 0.8}}}};
  }
  std::vector<std::string> Reasons(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& [name, meta] : telemetry->events()) {
      if (name != event || !meta) continue;
      EXPECT_EQ(meta->at("feature"), "resolve_enrichment");
      out.push_back(meta->contains("reason") ? meta->at("reason") : meta->at("request_id"));
    }
    return out;
  }
  std::shared_ptr<testing::FakeTelemetry> telemetry = std::make_shared<testing::FakeTelemetry>();
};

TEST_F(EnrichmentFixture, CompletedEnrichmentSavesItsRules) {
  gw.Script("/resolve", {Reply(Enrichable())});
  gw.Script("/ai/resolve/enrich", {Reply(Enriched())});
  peer->Gateway("the map", Processing("the map"));
  peer->WaitTasks();
  ASSERT_EQ(store->saved.size(), 1u);  // the inverse rule names no binding
  EXPECT_EQ(store->saved[0].second.Phrase, "map");
  EXPECT_EQ(events.Count("ombrel:cache-updated"), 1u);
  EXPECT_EQ(Reasons("Resolve Enrichment Queued"), std::vector<std::string>{"req-1"});
  EXPECT_EQ(Reasons("Resolve Enrichment Succeeded"), std::vector<std::string>{"req-1"});
  nlohmann::json sent;
  for (const auto& e : gw.Exchanges()) {
    if (e.path == "/ai/resolve/enrich") sent = nlohmann::json::parse(e.body);
  }
  EXPECT_EQ(sent["enrichment_token"], "enrich-1");
  EXPECT_EQ(sent["client_context"]["profile_id"], "prof");
  EXPECT_EQ(sent["client_context"]["binding_hash"].get<std::string>().size(), 64u);
}

TEST_F(EnrichmentFixture, DriftSkipsTheEnrichment) {
  struct Case {
    std::string name;
    nlohmann::json enriched;
    bool switchPersonality;
    std::string reason;
  };
  nlohmann::json otherOutput = Enriched();
  otherOutput["output_policy_id"] = "lp1_" + std::string(64, 'f');
  nlohmann::json pending = Enriched();
  pending["status"] = "pending";
  pending["reason"] = "not_ready";
  nlohmann::json pendingNoReason = Enriched();
  pendingNoReason["status"] = "failed";
  const std::vector<Case> cases = {
      {"policy", otherOutput, false, "policy_drift"},
      {"own reason", pending, false, "not_ready"},
      {"no reason", pendingNoReason, false, "empty_response"},
      {"personality", Enriched(), true, "context_drift"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer->SetPersonality("captain");
    gw.Script("/resolve", {Reply(Enrichable())});
    gw.Script("/ai/resolve/enrich", {Reply(c.enriched, 300ms)});
    const size_t before = Reasons("Resolve Enrichment Skipped").size();
    peer->Gateway("the map", Processing("the map"));
    if (c.switchPersonality) peer->SetPersonality("pirate");
    peer->WaitTasks();
    auto reasons = Reasons("Resolve Enrichment Skipped");
    ASSERT_EQ(reasons.size(), before + 1) << ::testing::PrintToString(reasons);
    EXPECT_EQ(reasons.back(), c.reason);
    EXPECT_TRUE(store->saved.empty());
  }
}

TEST_F(EnrichmentFixture, AnswerWithoutTokenQueuesNothing) {
  nlohmann::json noToken = Enrichable();
  noToken.erase("enrichment_token");
  gw.Script("/resolve", {Reply(noToken)});
  peer->Gateway("the map", Processing("the map"));
  peer->WaitTasks();
  EXPECT_TRUE(Reasons("Resolve Enrichment Queued").empty());
  EXPECT_TRUE(Reasons("Resolve Enrichment Skipped").empty());
}

// A client that resolves but offers no enrichment.
class ResolveOnlyClient final : public gateway::Client {
 public:
  explicit ResolveOnlyClient(std::shared_ptr<gateway::HTTPClient> inner) : inner_(std::move(inner)) {}
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(
      const base::Context& ctx, const gateway::TTSGenerateRequest& req) override {
    return inner_->GenerateTTSAudio(ctx, req);
  }
  base::Result<gateway::AIResponse> ResolveIntent(const base::Context& ctx,
                                                  const gateway::ResolveRequest& req) override {
    return inner_->ResolveIntent(ctx, req);
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context& ctx,
                                                  const gateway::SystemRequest& req) override {
    return inner_->ResolveSystem(ctx, req);
  }
  base::Error SubmitCorrection(const base::Context& ctx,
                               const gateway::CorrectionRequest& req) override {
    return inner_->SubmitCorrection(ctx, req);
  }

 private:
  std::shared_ptr<gateway::HTTPClient> inner_;
};

TEST_F(EnrichmentFixture, GatewayWithoutEnrichmentIsOffline) {
  p->SetGateway(std::make_shared<ResolveOnlyClient>(ClientFor(gw)), store);
  gw.Script("/resolve", {Reply(Enrichable())});
  peer->Gateway("the map", Processing("the map"));
  peer->WaitTasks();
  EXPECT_EQ(Reasons("Resolve Enrichment Skipped"), std::vector<std::string>{"offline"});
}


// --- What the cloud wait says, and what goes with every request ---

class TitledWindow final : public WindowDetector {
 public:
  base::Result<WindowInfo> FindWindowByProcess(const std::string&) override { return WindowInfo{}; }
  base::Result<WindowInfo> GetActiveWindow() override {
    WindowInfo w;
    w.ProcessName = "game.exe";
    w.WindowTitle = "Flight Deck - Sector 7";
    return w;
  }
  base::Result<std::vector<ProcessInfo>> ListProcesses() override {
    return std::vector<ProcessInfo>{};
  }
};

TEST_F(ResolutionFixture, RequestCarriesTheForegroundWindowTitle) {
  gw.Script("/resolve", {Reply(Answer("noop"))});
  peer->Gateway("status", Processing("status"));
  p->SetWindowDetector(std::make_shared<TitledWindow>());
  peer->Gateway("status", Processing("status"));
  const auto exchanges = gw.Exchanges();
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_FALSE(nlohmann::json::parse(exchanges[0].body).contains("active_window"));
  EXPECT_EQ(nlohmann::json::parse(exchanges[1].body)["active_window"], "Flight Deck - Sector 7");
}

// A slow answer in English is preceded by one thinking filler, through the pipeline's own
// hand-off; a quick one, or one in another response language, by none.
TEST_F(ResolutionFixture, SlowEnglishResolveSpeaksAThinkingFiller) {
  struct Case {
    std::chrono::milliseconds answerAfter;
    std::string responseLocale;
    bool filler;
  };
  p->SetThinkingFillerDelay(300ms);
  for (const Case& c : {Case{900ms, "en-US", true}, Case{0ms, "en-US", false},
                        Case{900ms, "fr-FR", false}}) {
    SCOPED_TRACE(c.responseLocale + " after " + std::to_string(c.answerAfter.count()) + " ms");
    p->SetSpeechLocales("en-US", c.responseLocale);
    gateway::ResolvePolicySnapshot policy = Policy();
    policy.ResponseLocale = c.responseLocale;
    ASSERT_TRUE(p->SetResolvePolicySnapshot(policy));
    gw.Script("/resolve", {Reply(Answer("noop"), c.answerAfter)});
    peer->Gateway("status", Processing("status"));
    std::vector<std::string> fillers;
    for (const auto& r : peer->QueuedRequests()) {
      if (r.IsFiller) fillers.push_back(r.Text);
    }
    if (c.filler) {
      ASSERT_EQ(fillers.size(), 1u);
      EXPECT_FALSE(fillers[0].empty());
    } else {
      EXPECT_TRUE(fillers.empty()) << fillers[0];
    }
  }
}

// An armed qualification run binds to the next cloud command and holds its answer until the
// operator lets it go; the command then carries the run's lease into its replies.
TEST_F(ResolutionFixture, QualificationRunHoldsTheAnswerOfTheCommandItBinds) {
  auto harness = NewFillerQualification("run-1");
  p->SetFillerQualification(harness);
  ASSERT_FALSE(harness->Arm("answer-before-filler").second);
  gw.Script("/resolve", {Reply(Answer("noop"))});
  int dispatched = 0;
  naturalCommandHandoffs h = p->NaturalCommandHandoffs();
  auto dispatch = h.handleAIResponseWithTTSContextForOperation;
  h.handleAIResponseWithTTSContextForOperation =
      [&](gateway::AIResponse& r, const std::string& t, const naturalCommandRef& op, int64_t ms,
          const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a) {
        ++dispatched;
        return dispatch(r, t, op, ms, speech, a);
      };
  p->SetNaturalCommandHandoffs(h);
  naturalCommandRef op = Processing("status");
  std::thread resolve([&] { peer->Gateway("status", op); });
  ASSERT_TRUE(testing::EventuallyTrue([&] { return harness->Snapshot().CanRelease; }));
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(harness->Snapshot().CommandID, kCommandID);
  ASSERT_FALSE(harness->Release().second);
  resolve.join();
  EXPECT_EQ(dispatched, 1);
  ASSERT_TRUE(op->fillerQualification);
  EXPECT_EQ(op->fillerQualification->commandID, kCommandID);
  std::vector<std::string> phases;
  for (const auto& e : harness->Snapshot().Events) phases.push_back(e.Phase);
  EXPECT_NE(std::find(phases.begin(), phases.end(), "command-bound"), phases.end());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "resolver-answer-released"), phases.end());
  for (const auto& r : peer->QueuedRequests()) EXPECT_EQ(r.fillerQualification, op->fillerQualification);
}

// A run whose command a push-to-talk press cancelled follows the next command that is prepared.
TEST_F(ResolutionFixture, SupersededQualificationRunFollowsTheNextCommand) {
  auto harness = NewFillerQualification("run-1");
  p->SetFillerQualification(harness);
  ASSERT_FALSE(harness->Arm("supersede").second);
  ASSERT_TRUE(harness->bind(kCommandID));
  harness->interrupt("ptt-press");
  naturalCommandRef next = peer->Prepare("again", false);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->fillerQualification);
  EXPECT_EQ(next->fillerQualification->replacementID, next->CommandID);
  // Without a superseded run a command carries none.
  p->SetFillerQualification(nullptr);
  EXPECT_FALSE(peer->Prepare("once more", false)->fillerQualification);
}

// The further wordings of a learned reply are asked for through the pipeline's own hand-off,
// whether the seed comes with the answer or with its later enrichment.
TEST_F(EnrichmentFixture, SpeechSeedsReachTheVariantEnrichment) {
  auto variantRequests = [&] {
    size_t n = 0;
    for (const auto& [name, meta] : telemetry->events()) {
      n += name.starts_with("TTS Variant Enrichment") && meta &&
           meta->at("source") == "gateway_response";
    }
    return n;
  };
  const nlohmann::json seed = {{"phrase", "hop"}, {"generic_text", "Jumping"}};
  nlohmann::json answer = Answer("single_action");
  answer["commands"] = {{{"action_id", "jump"}, {"confidence", 0.9}}};
  answer["learning_allowed"] = true;
  answer["new_rule"] = {{"phrase", "hop"}, {"action_id", "jump"},
                        {"action_type", "single_action"}, {"confidence", 0.9}};
  answer["tts_seed"] = seed;
  gw.Script("/resolve", {Reply(answer)});
  peer->Gateway("hop", Processing("hop"));
  peer->WaitTasks();
  EXPECT_EQ(variantRequests(), 1u);

  nlohmann::json enriched = Enriched();
  enriched["tts_seed"] = seed;
  gw.Script("/resolve", {Reply(Enrichable())});
  gw.Script("/ai/resolve/enrich", {Reply(enriched)});
  peer->Gateway("the map", Processing("the map"));
  peer->WaitTasks();
  EXPECT_EQ(Reasons("Resolve Enrichment Succeeded"), std::vector<std::string>{"req-1"});
  EXPECT_EQ(variantRequests(), 2u);
}
}  // namespace
}  // namespace ombrel::engine
