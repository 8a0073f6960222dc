#include "engine/resolver/cachefile/cache_rebuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/errors/log.h"
#include "engine/gateway/request_context.h"
#include "resolver_test_support.h"

namespace ombrel::resolver::testing {
namespace {

using ::testing::HasSubstr;

// Answers resolve requests from a script, one step per request.
class ScriptedGateway : public gateway::Client {
 public:
  using Step = std::function<base::Result<gateway::AIResponse>(const base::Context&,
                                                               const gateway::ResolveRequest&)>;
  void Add(Step s) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(s));
  }
  std::vector<gateway::ResolveRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> tokens() {
    std::lock_guard lock(mu_);
    return tokens_;
  }

  base::Result<gateway::AIResponse> ResolveIntent(const base::Context& ctx,
                                                  const gateway::ResolveRequest& req) override {
    Step step;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      tokens_.push_back(gateway::requestAccessTokenFromContext(ctx).first);
      if (steps_.empty()) return base::Fail(base::Error::New("no more answers"));
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    return step(ctx, req);
  }
  base::Result<gateway::TTSAudioResponse> GenerateTTSAudio(const base::Context&,
                                                           const gateway::TTSGenerateRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Result<gateway::AIResponse> ResolveSystem(const base::Context&,
                                                  const gateway::SystemRequest&) override {
    return base::Fail(base::Error::New("unused"));
  }
  base::Error SubmitCorrection(const base::Context&, const gateway::CorrectionRequest&) override {
    return base::Error::New("unused");
  }

 private:
  std::mutex mu_;
  std::deque<Step> steps_;
  std::vector<gateway::ResolveRequest> requests_;
  std::vector<std::string> tokens_;
};

ScriptedGateway::Step Answer(gateway::AIResponse r) {
  return [r](const base::Context&, const gateway::ResolveRequest&) {
    return base::Result<gateway::AIResponse>(r);
  };
}

gateway::AIResponse Noop() {
  gateway::AIResponse r;
  r.Type = "noop";
  return r;
}

gateway::AIResponse WithRule(std::string phrase, std::string action) {
  gateway::AIResponse r;
  r.Type = "single_action";
  r.TTSText = "On it";
  gateway::NewRule rule;
  rule.Phrase = std::move(phrase);
  rule.ActionID = std::move(action);
  rule.ActionType = "single_action";
  rule.Confidence = 0.95;
  rule.InputPolicyID = kInputPolicy;
  rule.OutputPolicyID = kOutputPolicy;
  rule.ProducerPolicyID = kProducer;
  r.NewRule = rule;
  return r;
}

RebuildAuthority Authority(std::function<bool()> current = [] { return true; }) {
  return NewRebuildAuthority(" token-1 ", std::move(current)).value();
}

class LineCapture {
 public:
  LineCapture() {
    old_ = base::SetOutSink([this](std::string_view l) {
      std::lock_guard lock(mu_);
      text_ += l;
    });
  }
  ~LineCapture() { base::SetOutSink(old_); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  base::LogSink old_;
  std::mutex mu_;
  std::string text_;
};

TEST(RebuildAuthorityTest, RequiresATokenAndACheck) {
  EXPECT_EQ(NewRebuildAuthority(" ", [] { return true; }).error().Message(),
            "cache rebuild access token required");
  EXPECT_EQ(NewRebuildAuthority("t", nullptr).error().Message(),
            "cache rebuild authority check required");
  bool ok = true;
  RebuildAuthority a = NewRebuildAuthority("t", [&] { return ok; }).value();
  EXPECT_FALSE(a.mutate([] { return base::Error(); }));
  ok = false;
  EXPECT_FALSE(a.current());
  EXPECT_TRUE(a.mutate([] { return base::Error(); }) == ErrCacheRebuildAuthorityChanged());
}

TEST(CacheRebuilderTest, RunsOfOneOwnerAreSpacedFiveMinutesApart) {
  base::FakeClock clock;
  CacheRebuilderOptions o;
  o.clock = &clock;
  StandardCacheRebuilder rebuilder(nullptr, nullptr, nullptr, nullptr, o);

  // A refused start records nothing, so no spacing applies to the next one.
  EXPECT_TRUE(rebuilder.Rebuild(kOwner, Authority([] { return false; })) ==
              ErrCacheRebuildAuthorityChanged());
  EXPECT_TRUE(base::Is(rebuilder.Rebuild({"acct", " "}, Authority()), CacheOwnerScopeRequired()));
  RebuildStatus never = rebuilder.Status(kOwner);
  EXPECT_FALSE(never.InProgress);
  EXPECT_EQ(never.ProfileID, kOwner.profileID);
  EXPECT_TRUE(never.StartedAt.IsZero());

  ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
  clock.Advance(std::chrono::seconds(10));
  EXPECT_EQ(rebuilder.Rebuild(kOwner, Authority()).Message(), "rate limited: retry in 4m50s");
  EXPECT_FALSE(rebuilder.Rebuild({kOwner.accountID, "profile-b"}, Authority()));
  clock.Advance(std::chrono::seconds(290));
  EXPECT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
}

class RebuildRunTest : public ResolverTest {
 protected:
  CacheEntry Entry(std::string phrase, std::string action) {
    CacheEntry e = Learned(std::move(phrase), std::move(action));
    e.HitCount = 7;
    e.CreatedAt = base::ParseRFC3339("2025-01-01T00:00:00Z").value();
    return e;
  }
  void Wait(StandardCacheRebuilder& r, const CacheOwnerScope& scope = kOwner) {
    ASSERT_TRUE(WaitFor([&] { return !r.Status(scope).InProgress; }));
  }

  std::shared_ptr<ScriptedGateway> gateway_ = std::make_shared<ScriptedGateway>();
};

// Thread stacks mapped in this process: an anonymous read-write mapping of the default stack
// size just above its guard page. A thread that ended but was never joined keeps its stack,
// while joined stacks are reused. Only stacks are counted: ThreadSanitizer maps memory of its
// own for every new thread, joined or not.
size_t ThreadStackCount() {
  pthread_attr_t attr;
  size_t stackSize = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stackSize);
  pthread_attr_destroy(&attr);
  std::ifstream maps("/proc/self/maps");
  size_t n = 0;
  uintptr_t guardEnd = 0;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    const size_t dash = range.find('-');
    const uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
    const uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
    const bool anonymous = path.empty();
    if (anonymous && perms.starts_with("rw") && start == guardEnd && end - start == stackSize) ++n;
    guardEnd = anonymous && perms.starts_with("---") ? end : 0;
  }
  return n;
}

TEST_F(RebuildRunTest, EndedRunsLeaveNoThreadsBehind) {
  CacheRebuilderOptions o;
  o.spacing = std::chrono::nanoseconds(0);
  // Nothing cached: each run ends as soon as it has loaded the empty file.
  StandardCacheRebuilder rebuilder(gateway_, nullptr, nullptr, nullptr, o);
  auto run = [&] {
    ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
    Wait(rebuilder);
  };
  for (int i = 0; i < 5; ++i) run();  // the thread library's stack cache settles
  const size_t before = ThreadStackCount();
  ASSERT_GT(before, 0u) << "the stacks of the runs so far are found";
  for (int i = 0; i < 40; ++i) run();
  EXPECT_LT(ThreadStackCount(), before + 20) << "40 runs, two threads each";
  EXPECT_TRUE(gateway_->requests().empty());
}

TEST_F(RebuildRunTest, AnswersReplaceEntriesInPlaceOnlyWhereTheGatewayGaveARule) {
  CacheFile file;
  file.Entries = {Entry("gear", "gear_down"), Entry("flaps", "flaps_old"), Entry("map", "map")};
  file.Entries[2].Stale = true;
  store_->Put(kOwner, file);
  auto writes = std::make_shared<CacheWriteCoordinator>(store_);
  gateway_->Add(Answer(Noop()));
  gateway_->Add(Answer(WithRule("flaps", "flaps_new")));
  gateway_->Add([](const base::Context&, const gateway::ResolveRequest&) {
    return base::Result<gateway::AIResponse>(base::Fail(base::Error::New("boom")));
  });
  LineCapture out;
  StandardCacheRebuilder rebuilder(gateway_, nullptr, nullptr, writes);
  ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
  Wait(rebuilder);

  RebuildStatus s = rebuilder.Status(kOwner);
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Completed, 2);
  EXPECT_THAT(out.text(), HasSubstr("[Rebuilder] resolve failed for \"map\": boom\n"));
  CacheFile saved = store_->Get(kOwner).value();
  ASSERT_EQ(saved.Entries.size(), 3u);
  EXPECT_EQ(saved.Entries[0].Action, "gear_down");
  EXPECT_EQ(saved.Entries[1].Action, "flaps_new");
  EXPECT_EQ(saved.Entries[1].HitCount, 7);
  EXPECT_EQ(saved.Entries[1].CreatedAt, file.Entries[1].CreatedAt);
  EXPECT_EQ(saved.Entries[1].TTSText, "On it");
  EXPECT_EQ(saved.Entries[1].InputPolicyID, kInputPolicy);
  EXPECT_TRUE(saved.NeedsRebuild) << "one entry is still stale";

  auto requests = gateway_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Transcript, "gear");
  EXPECT_EQ(requests[0].GameID, "") << "an owner not loaded in the resolver sends no game";
  EXPECT_EQ(requests[0].SpeechLocale, "en-US");
  EXPECT_EQ(gateway_->tokens()[0], "token-1");
}

TEST_F(RebuildRunTest, UnloadedOwnersOfLocalGamesAndCompositesAreNotSent) {
  CacheFile local;
  local.SemanticGameID = "local-my-game";
  local.Entries = {Entry("gear", "gear_down")};
  store_->Put(kOwner, local);
  CacheFile other;
  other.Entries = {Entry("combo", "combo"), Entry("gear", "gear_down")};
  other.Entries[0].ActionType = "Composite_Action";
  const CacheOwnerScope second{kOwner.accountID, "profile-b"};
  store_->Put(second, other);
  gateway_->Add(Answer(Noop()));
  StandardCacheRebuilder rebuilder(gateway_, nullptr, nullptr,
                                   std::make_shared<CacheWriteCoordinator>(store_));
  ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
  Wait(rebuilder);
  EXPECT_TRUE(gateway_->requests().empty());
  ASSERT_FALSE(rebuilder.Rebuild(second, Authority()));
  Wait(rebuilder, second);
  ASSERT_EQ(gateway_->requests().size(), 1u);
  EXPECT_EQ(gateway_->requests()[0].Transcript, "gear");
  EXPECT_EQ(rebuilder.Status(second).Total, 2);
  EXPECT_EQ(rebuilder.Status(second).Completed, 1);
}

TEST_F(RebuildRunTest, ASignOutMidRunCancelsTheRequestAndSavesNothing) {
  CacheFile file;
  file.Entries = {Entry("gear", "gear_down"), Entry("flaps", "flaps")};
  store_->Put(kOwner, file);
  const int saves = store_->saves();
  std::atomic<bool> signed_in{true};
  gateway_->Add(Answer(WithRule("gear", "gear_new")));
  gateway_->Add([&](const base::Context& ctx, const gateway::ResolveRequest&) {
    signed_in = false;
    while (!ctx.IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return base::Result<gateway::AIResponse>(base::Fail(ctx.Err()));
  });
  StandardCacheRebuilder rebuilder(gateway_, nullptr, nullptr,
                                   std::make_shared<CacheWriteCoordinator>(store_));
  ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority([&] { return signed_in.load(); })));
  Wait(rebuilder);
  EXPECT_EQ(store_->saves(), saves);
  EXPECT_EQ(store_->Get(kOwner)->Entries[0].Action, "gear_down");
}

TEST_F(RebuildRunTest, ALoadedOwnerFollowsTheResolverAndStopsWhenItsContextChanges) {
  LoadEntries({Entry("gear", "gear_down")});
  gateway_->Add(Answer(WithRule("gear", "gear_new")));
  StandardCacheRebuilder rebuilder(gateway_, resolver_, store_, resolver_->CacheWrites());
  ASSERT_FALSE(rebuilder.Rebuild(kOwner, Authority()));
  Wait(rebuilder);
  EXPECT_EQ(gateway_->requests().at(0).GameID, "game-x");
  EXPECT_EQ(resolver_->Resolve("gear", kOwner.profileID, "").Action, "gear_new")
      << "the resolver's loaded index follows the rebuild";

  // A context change while a request is in flight: the answer is never written.
  gateway_->Add([&](const base::Context&, const gateway::ResolveRequest&) {
    ContextHashInput changed = Context();
    changed.BindingsHash = "other";
    (void)resolver_->LoadCache(kOwner, changed, &hasher_);
    return base::Result<gateway::AIResponse>(WithRule("gear", "gear_third"));
  });
  StandardCacheRebuilder second(gateway_, resolver_, store_, resolver_->CacheWrites());
  ASSERT_FALSE(second.Rebuild(kOwner, Authority()));
  Wait(second);
  EXPECT_EQ(resolver_->ReadCache(kOwner)->Entries.at(0).Action, "gear_new");
}

}  // namespace
}  // namespace ombrel::resolver::testing
