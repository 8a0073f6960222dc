#include <gtest/gtest.h>

#include "base/errors/scope_exit.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::kOwner;
using testing::Learned;
using testing::Starter;

class SelectionTest : public testing::ResolverTest {
 protected:
  engine::ResolveResult Hit(const std::string& text) {
    return resolver_->Resolve(text, kOwner.profileID, "");
  }
  bool Commit(const engine::ResolveResult& r) {
    return resolver_->CommitSelectedPrivateCacheEntry(kOwner.profileID, "", r);
  }
  const CacheEntry* Stored(const std::string& phrase) {
    stored_ = store_->Get(kOwner);
    if (!stored_) return nullptr;
    for (const CacheEntry& e : stored_->Entries) {
      if (e.Phrase == phrase) return &e;
    }
    return nullptr;
  }
  base::Time Later(std::chrono::seconds d) {
    return base::Time::FromTimePoint(clock_.WallNow() + d);
  }

  std::optional<CacheFile> stored_;
};

TEST_F(SelectionTest, OnlyLearnedHitsCarryATokenAndEachTokenCommitsOnce) {
  resolver_->LoadManualProfile(kOwner.profileID, {testing::Manual("open map", "map")}, {});
  LoadEntries({Learned("raise shields", "shields")});
  engine::ResolveResult manual = Hit("open map");
  EXPECT_FALSE(manual.PrivateCacheSelection);
  EXPECT_FALSE(Commit(manual));

  engine::ResolveResult hit = Hit("raise shields");
  ASSERT_TRUE(hit.PrivateCacheSelection);
  EXPECT_TRUE(hit.StarterMatcherKind.empty());
  EXPECT_FALSE(Commit(hit));  // a learned entry is counted, not promoted
  ASSERT_TRUE(Stored("raise shields"));
  EXPECT_EQ(Stored("raise shields")->HitCount, 1);
  EXPECT_EQ(Stored("raise shields")->LastHitAt, base::Time::FromTimePoint(clock_.WallNow()));

  EXPECT_FALSE(Commit(hit));  // used up
  EXPECT_EQ(Stored("raise shields")->HitCount, 1);
  // The commit reloaded the index: the next hit is of the counted entry.
  engine::ResolveResult again = Hit("raise shields");
  ASSERT_TRUE(again.PrivateCacheSelection);
  EXPECT_NE(again.PrivateCacheSelection->Sequence, hit.PrivateCacheSelection->Sequence);
  EXPECT_FALSE(Commit(again));
  EXPECT_EQ(Stored("raise shields")->HitCount, 2);
}

TEST_F(SelectionTest, StarterHitIsPromotedOnItsFirstCommittedUse) {
  LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24)))});
  engine::ResolveResult hit = Hit("deploy landing gear");
  ASSERT_TRUE(hit.PrivateCacheSelection);
  EXPECT_EQ(hit.StarterMatcherKind, "exact");
  EXPECT_EQ(hit.CacheSource, "starter_generated");
  EXPECT_TRUE(Commit(hit));
  const CacheEntry* e = Stored("deploy landing gear");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Source, "learned");
  EXPECT_EQ(e->PromotionState, "promoted");
  EXPECT_TRUE(e->ExpiresAt.IsZero());
  EXPECT_EQ(e->HitCount, 1);
  EXPECT_TRUE(Hit("deploy landing gear").StarterMatcherKind.empty());
}

TEST_F(SelectionTest, ACommitIsRefusedWhenAnythingItDependsOnChanged) {
  LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24))),
               Learned("raise shields", "shields")});

  // Older than five minutes.
  engine::ResolveResult old_hit = Hit("deploy landing gear");
  clock_.Advance(std::chrono::minutes(5));
  EXPECT_FALSE(Commit(old_hit));

  // A result that names something else than the selection.
  for (auto edit : std::vector<std::function<void(engine::ResolveResult&)>>{
           [](auto& r) { r.Action = "other"; }, [](auto& r) { r.ActionType = "composite_action"; },
           [](auto& r) { r.Source = "proximity"; }, [](auto& r) { r.CacheEntryID = "starter-2"; }}) {
    engine::ResolveResult r = Hit("deploy landing gear");
    edit(r);
    EXPECT_FALSE(Commit(r));
  }
  // Another profile.
  engine::ResolveResult hit = Hit("deploy landing gear");
  EXPECT_FALSE(resolver_->CommitSelectedPrivateCacheEntry("profile-b", "", hit));

  // A reload between hit and commit, even of the same owner.
  hit = Hit("deploy landing gear");
  LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24)))});
  EXPECT_FALSE(Commit(hit));

  // Two hits, then the first is committed: the second is dropped with every other selection.
  engine::ResolveResult first = Hit("raise shields");
  engine::ResolveResult second = Hit("deploy landing gear");
  EXPECT_FALSE(Commit(first));
  EXPECT_FALSE(Commit(second));
  EXPECT_EQ(Stored("deploy landing gear")->PromotionState, "provisional");
}

TEST_F(SelectionTest, TheSixtyFifthSelectionDropsTheOldest) {
  LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24)))});
  std::vector<engine::ResolveResult> hits;
  for (int i = 0; i < 65; ++i) {
    hits.push_back(Hit("deploy landing gear"));
    clock_.Advance(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(Commit(hits[0]));
  EXPECT_TRUE(Commit(hits[1]));
}

// The fixture's clock with a wall time that can be set back, as a system clock's can.
class SteppedWallClock final : public base::Clock {
 public:
  explicit SteppedWallClock(base::FakeClock& inner) : inner_(inner) {}
  base::MonoTime Now() const override { return inner_.Now(); }
  base::WallTime WallNow() const override { return inner_.WallNow() + offset_; }
  base::Error Sleep(const base::Context& ctx, std::chrono::nanoseconds d) override {
    return inner_.Sleep(ctx, d);
  }
  base::Error SleepUntil(const base::Context& ctx, base::MonoTime t) override {
    return inner_.SleepUntil(ctx, t);
  }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return inner_.AfterFunc(d, std::move(fn));
  }
  base::Ticker NewTicker(std::chrono::nanoseconds period) override { return inner_.NewTicker(period); }
  void SetOffset(std::chrono::nanoseconds offset) { offset_ = offset; }

 private:
  base::FakeClock& inner_;
  std::chrono::nanoseconds offset_{0};
};

// Selections are dropped oldest first and expire after five minutes by the time they were
// made, also when the wall clock went back between them.
TEST_F(SelectionTest, TheOldestAndExpiredSelectionsGoAfterTheClockWentBack) {
  SteppedWallClock stepped(clock_);
  // The resolvers made here read this clock until they close, which must come before it ends.
  base::ScopeExit closeFirst([&] {
    if (resolver_) (void)resolver_->Close();
    resolver_.reset();
  });
  auto fresh = [&] {  // a new resolver on the stepped clock, over a new starter entry
    (void)resolver_->Close();
    FastTrackResolverOptions options;
    options.clock = &stepped;
    resolver_ = NewFastTrackResolver(store_, scorer_, nullptr, options);
    resolver_->SetResolvePolicy(testing::kInputPolicy, testing::kOutputPolicy,
                                {testing::kProducer}, {testing::kProducer});
    LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24)))});
  };
  fresh();

  {
    engine::ResolveResult first = Hit("deploy landing gear");
    stepped.SetOffset(-std::chrono::seconds(10));
    engine::ResolveResult earlier = Hit("deploy landing gear");  // made "before" the first
    stepped.SetOffset(std::chrono::seconds(0));
    for (int i = 0; i < 63; ++i) Hit("deploy landing gear");  // the 65th drops one
    EXPECT_FALSE(Commit(earlier));
    EXPECT_TRUE(Commit(first));
  }
  fresh();  // the commit promoted the entry
  {
    engine::ResolveResult current = Hit("deploy landing gear");
    stepped.SetOffset(-std::chrono::minutes(6));
    engine::ResolveResult old = Hit("deploy landing gear");  // already past its five minutes
    stepped.SetOffset(std::chrono::seconds(0));
    EXPECT_FALSE(Commit(old));
    EXPECT_TRUE(Commit(current));
  }
}

TEST_F(SelectionTest, ChangingLocaleOrPolicyDropsSelections) {
  LoadEntries({Starter("deploy landing gear", "gear", Later(std::chrono::hours(24)))});
  engine::ResolveResult hit = Hit("deploy landing gear");
  resolver_->SetSpeechLocales("fr", "fr");
  resolver_->SetSpeechLocales("en-US", "en-US");
  EXPECT_FALSE(Commit(hit));

  // Setting what is already in force changes nothing.
  engine::ResolveResult kept = Hit("deploy landing gear");
  resolver_->SetSpeechLocales("en-GB", "en");
  resolver_->SetResolvePolicy(testing::kInputPolicy, testing::kOutputPolicy,
                              {" ", testing::kProducer, testing::kProducer}, {testing::kProducer});
  EXPECT_TRUE(Commit(kept));
}

TEST_F(SelectionTest, ExpiredOrUndatedStarterEntriesAreNotUsed) {
  CacheEntry undated = Starter("deploy landing gear", "gear", base::Time());
  CacheEntry expiring = Starter("raise shields", "shields", Later(std::chrono::seconds(10)));
  expiring.EntryID = "starter-2";
  LoadEntries({undated, expiring});
  EXPECT_FALSE(Hit("deploy landing gear").Matched);
  EXPECT_TRUE(Hit("raise shields").Matched);
  clock_.Advance(std::chrono::seconds(10));
  EXPECT_FALSE(Hit("raise shields").Matched);
}

}  // namespace
}  // namespace ombrel::resolver
