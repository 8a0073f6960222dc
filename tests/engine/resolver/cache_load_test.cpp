#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::Context;
using testing::kOwner;
using testing::Learned;

const CacheOwnerScope kOtherOwner{"acct-2", "profile-b"};

class CacheLoadTest : public testing::ResolverTest {
 protected:
  // Loads a file as stored and returns what the load stamped back into the store.
  CacheFile LoadAndPersist(CacheFile file, const ContextHashInput& input) {
    store_->Put(kOwner, file);
    base::Error err = resolver_->LoadCache(kOwner, input, &hasher_);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_FALSE(resolver_->Close());  // flushes what the load staged
    return store_->Get(kOwner).value();
  }
  bool Matches(const std::string& text) {
    return resolver_->Resolve(text, kOwner.profileID, "").Matched;
  }
};

TEST_F(CacheLoadTest, WorksWithoutStoreScorerOrSpeechTextCache) {
  FastTrackResolverOptions options;
  options.clock = &clock_;
  auto bare = NewFastTrackResolver(nullptr, nullptr, nullptr, options);
  bare->LoadManualProfile(kOwner.profileID, {testing::Manual("open map", "map")}, {});
  bare->LoadSequencesForProfile(kOwner.profileID, {{"seq-1", "dock now", true}});
  EXPECT_EQ(bare->Resolve("open map", kOwner.profileID, "").Action, "map");
  EXPECT_EQ(bare->Resolve("dock now", kOwner.profileID, "").Action, "seq-1");
  EXPECT_FALSE(bare->LoadCache(kOwner, Context(), &hasher_));
  EXPECT_FALSE(bare->Resolve("raise shields", kOwner.profileID, "").Matched);
  EXPECT_FALSE(bare->Close());  // nothing was registered for persistence
}

TEST_F(CacheLoadTest, RefusesAnInvalidOwnerOrMissingHasher) {
  EXPECT_EQ(resolver_->LoadCache({"acct", " "}, Context(), &hasher_).Message(),
            "load cache: valid owner scope required");
  EXPECT_EQ(resolver_->LoadCache(kOwner, Context(), nullptr).Message(),
            "load cache: context hasher required");
  EXPECT_EQ(store_->loads(), 0);
}

TEST_F(CacheLoadTest, IdentityErrorsAreFixedValues) {
  EXPECT_EQ(ErrResolverCacheClosed().Message(), "resolver cache is closed");
  EXPECT_EQ(ErrCacheLoadSuperseded().Message(), "cache load superseded by owner transition");
  EXPECT_FALSE(resolver_->Close());
  base::Error closed = resolver_->LoadCache(kOwner, Context(), &hasher_);
  EXPECT_TRUE(closed == ErrResolverCacheClosed());
  EXPECT_TRUE(base::Is(closed, ErrResolverCacheClosed()));
  // Another error with the same text is a different error.
  EXPECT_FALSE(base::Is(base::Error::New("resolver cache is closed"), ErrResolverCacheClosed()));
  EXPECT_FALSE(base::Is(closed, ErrCacheLoadSuperseded()));
}

TEST_F(CacheLoadTest, AFileOfAnotherContextOrGameComesBackAllStale) {
  const ContextHashInput input = Context();
  CacheFile other_context;
  other_context.ContextHash = "0123";
  other_context.SemanticScopeVersion = 1;
  other_context.SemanticGameID = "game-x";
  other_context.Entries = {Learned("raise shields", "shields")};

  CacheFile other_game;
  other_game.SemanticGameID = "game-y";
  other_game.Entries = {Learned("raise shields", "shields")};

  for (const CacheFile& file : {other_context, other_game}) {
    resolver_ = Make();
    store_->Put(kOwner, file);
    ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
    EXPECT_FALSE(Matches("raise shields"));
    ASSERT_FALSE(resolver_->Close());
    CacheFile stored = store_->Get(kOwner).value();
    EXPECT_TRUE(stored.NeedsRebuild);
    EXPECT_TRUE(stored.Entries.at(0).Stale);
    EXPECT_EQ(stored.ContextHash, hasher_.Compute(input));
    EXPECT_EQ(stored.SemanticScopeVersion, 1);
    EXPECT_EQ(stored.SemanticGameID, "game-x");
  }
  resolver_.reset();
}

TEST_F(CacheLoadTest, OlderFilesWithTheLegacyHashOrNoHashStayUsable) {
  const ContextHashInput input = Context();
  for (std::string hash : {legacyContextHash(input), std::string()}) {
    resolver_ = Make();
    CacheFile file;
    file.ContextHash = hash;
    file.Entries = {Learned("raise shields", "shields")};
    store_->Put(kOwner, file);
    ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
    EXPECT_TRUE(Matches("raise shields"));
    ASSERT_FALSE(resolver_->Close());
    EXPECT_FALSE(store_->Get(kOwner)->NeedsRebuild);
  }
  resolver_.reset();
}

TEST_F(CacheLoadTest, BoundActionsFollowTheActiveBindings) {
  CacheEntry dotted = Learned("lower gear", "ship.gear");
  dotted.ActionType = "key";
  CacheEntry other_set = Learned("lower gear", "ship.gear");
  other_set.BindingSetID = "set-other";
  other_set.Stale = true;
  ContextHashInput input = Context();
  input.ActiveSetID = "set-main";
  input.AvailableActionIDs = std::set<std::string>{"ship.lights"};

  store_->Put(kOwner, CacheFile{.Entries = {dotted, other_set}});
  ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
  EXPECT_FALSE(Matches("lower gear"));

  input.AvailableActionIDs = std::set<std::string>{"ship.gear"};  // bound again: the next load makes it fresh
  resolver_ = Make();
  CacheFile stored = LoadAndPersist(store_->Get(kOwner).value(), input);
  EXPECT_FALSE(stored.Entries.at(0).Stale);
  EXPECT_TRUE(stored.Entries.at(1).Stale);  // another set's entry keeps its flag
  EXPECT_FALSE(stored.NeedsRebuild);
  resolver_.reset();
}

// No set of available actions says nothing of bindings; an empty set says that nothing is
// bound, so an entry that needs a binding is stale.
TEST_F(CacheLoadTest, AnEmptySetOfAvailableActionsMeansNothingIsBound) {
  struct Case {
    const char* name;
    std::optional<std::set<std::string>> available;
    bool matches;
  };
  const Case cases[] = {
      {"no set", std::nullopt, true},
      {"empty set", std::set<std::string>{}, false},
      {"another action", std::set<std::string>{"other"}, false},
      {"the action", std::set<std::string>{"shields.up"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resolver_ = Make();
    ContextHashInput input = Context();
    input.AvailableActionIDs = c.available;
    store_->Put(kOwner, CacheFile{.Entries = {Learned("raise shields", "shields.up")}});
    ASSERT_FALSE(resolver_->LoadCache(kOwner, input, &hasher_));
    EXPECT_EQ(Matches("raise shields"), c.matches);
  }
  resolver_.reset();
}

TEST_F(CacheLoadTest, TranslationFingerprintsOfOtherLanguagesAreChecked) {
  CacheEntry fr = Learned("lever le train", "gear");
  fr.SpeechLocale = "fr-FR";
  fr.ResponseLocale = "fr-FR";
  fr.TranslationFingerprint = "fp-old";
  CacheEntry en = Learned("lower gear", "gear");
  ContextHashInput input = Context();
  input.TranslationFingerprints = {{"fr-FR", "fp-new"}, {"en-US", "ignored"}};
  CacheFile stored = LoadAndPersist(CacheFile{.Entries = {fr, en}}, input);
  EXPECT_TRUE(stored.Entries.at(0).Stale);
  EXPECT_FALSE(stored.Entries.at(1).Stale);
  EXPECT_TRUE(stored.NeedsRebuild);
  resolver_.reset();
}

TEST_F(CacheLoadTest, ALaterLoadForAnotherOwnerSupersedesARunningOne) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  store_->onLoad = [&](const CacheOwnerScope& scope) {
    if (!(scope == kOwner)) return;
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  store_->Put(kOwner, CacheFile{.Entries = {Learned("raise shields", "first")}});
  store_->Put(kOtherOwner, CacheFile{.Entries = {Learned("raise shields", "second")}});

  auto first = std::async(std::launch::async,
                          [&] { return resolver_->LoadCache(kOwner, Context(), &hasher_); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  ASSERT_FALSE(resolver_->LoadCache(kOtherOwner, Context(kOtherOwner.profileID), &hasher_));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  base::Error err = first.get();
  EXPECT_TRUE(err == ErrCacheLoadSuperseded()) << err.Message();
  EXPECT_EQ(resolver_->Resolve("raise shields", kOtherOwner.profileID, "").Action, "second");
  EXPECT_FALSE(resolver_->Resolve("raise shields", kOwner.profileID, "").Matched);
}

TEST_F(CacheLoadTest, FailedLoadsLeaveNoLearnedCache) {
  LoadEntries({Learned("raise shields", "shields")});
  store_->SetLoadError(base::Error::New("disk on fire"));
  EXPECT_EQ(resolver_->LoadCache(kOtherOwner, Context(kOtherOwner.profileID), &hasher_).Message(),
            "load cache: disk on fire");
  EXPECT_FALSE(Matches("raise shields"));
}

TEST_F(CacheLoadTest, ABindingSnapshotThatIsNotJsonIsReportedNotFatal) {
  LoadEntries({Learned("raise shields", "shields")});
  ContextHashInput input = Context();
  input.GameContent = gateway::ResolveContent{.Source = "local"};
  input.ContentBindings = gateway::JsonValueMap{{"gear", "{not json"}};
  EXPECT_EQ(resolver_->LoadCache(kOwner, input, &hasher_).Message(),
            "load cache: invalid resolver binding snapshot");
  // The load was refused before it began: the loaded cache is untouched.
  EXPECT_TRUE(Matches("raise shields"));
}

}  // namespace
}  // namespace ombrel::resolver
