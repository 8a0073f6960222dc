// An owner's cache loaded again after another owner's, as a switch of profiles and back does:
// the prepared form kept from the earlier load may only stand in for a new preparation when
// that would give the same, so every change made meanwhile must show after the switch back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::Context;
using testing::kOwner;
using testing::Learned;
using testing::Starter;

const CacheOwnerScope kOther{"acct-1", "profile-b"};

bool Holds(const CacheFile& file, const std::string& phrase) {
  for (const CacheEntry& e : file.Entries) {
    if (e.Phrase == phrase) return true;
  }
  return false;
}

class PreparedCacheTest : public testing::ResolverTest {
 protected:
  void SetUp() override {
    ResolverTest::SetUp();
    input_ = Context();
    input_.AvailableActionIDs = std::set<std::string>{"shields", "gear", "lights"};
    alias_ = Learned("shields up", "shields");
    alias_.EntryKind = "alias";
    alias_.AliasGroup = "raise shields";
    store_->Put(kOwner, CacheFile{.Entries = {Learned("raise shields", "shields"), alias_,
                                              Learned("lower gear", "gear"),
                                              Starter("lights on", "lights", Later(std::chrono::hours(1)))}});
    store_->Put(kOther, CacheFile{.Entries = {Learned("open cargo", "cargo")}});
    // The first load stamps the context into the file; the second finds nothing to change,
    // and from then on the owner's prepared cache is kept across switches.
    for (int i = 0; i < 2; ++i) {
      Load(kOwner, input_);
      Load(kOther, Context(kOther.profileID));
    }
  }

  base::Time Later(std::chrono::seconds d) { return base::Time::FromTimePoint(clock_.WallNow() + d); }
  void Load(const CacheOwnerScope& scope, const ContextHashInput& input) {
    base::Error err = resolver_->LoadCache(scope, input, &hasher_);
    ASSERT_FALSE(err) << err.Message();
  }
  engine::ResolveResult Resolve(const std::string& text, const CacheOwnerScope& scope = kOwner) {
    return resolver_->Resolve(text, scope.profileID, "");
  }
  std::string CachedAction(const std::string& text) {
    const engine::ResolveResult r = Resolve(text);
    return r.Matched && r.Source == "cached" ? r.Action : "";
  }
  CacheFile Read() { return resolver_->ReadCache(kOwner).value(); }

  ContextHashInput input_;
  CacheEntry alias_;
};

TEST_F(PreparedCacheTest, SwitchingBackMatchesAsTheFirstLoadDid) {
  for (int round = 0; round < 3; ++round) {
    Load(kOwner, input_);
    EXPECT_EQ(CachedAction("raise shields"), "shields") << round;
    EXPECT_EQ(CachedAction("Shields up!"), "shields") << round;
    EXPECT_EQ(CachedAction("lower gear"), "gear") << round;
    EXPECT_EQ(CachedAction("lights on"), "lights") << round;
    EXPECT_EQ(CachedAction("open cargo"), "") << "another owner's entry, round " << round;
    Load(kOther, Context(kOther.profileID));
    EXPECT_EQ(Resolve("open cargo", kOther).Action, "cargo");
    EXPECT_FALSE(Resolve("raise shields", kOther).Matched);
  }
  // What was put back is the live cache: a rule learned into it is matched, kept and survives
  // the next switch.
  Load(kOwner, input_);
  gateway::NewRule rule;
  rule.Phrase = "fire flares";
  rule.ActionID = "lights";
  rule.ActionType = "single_action";
  rule.Confidence = 0.9;
  rule.InputPolicyID = testing::kInputPolicy;
  rule.OutputPolicyID = testing::kOutputPolicy;
  rule.ProducerPolicyID = testing::kProducer;
  ASSERT_FALSE(resolver_->SaveLearnedRule(kOwner.profileID, rule));
  EXPECT_EQ(CachedAction("fire flares"), "lights");
  Load(kOther, Context(kOther.profileID));
  Load(kOwner, input_);
  EXPECT_EQ(CachedAction("fire flares"), "lights");
  EXPECT_EQ(CachedAction("raise shields"), "shields");
}

// Each change is made while the other owner's cache is loaded; the switch back must show it as
// a load that prepares the file anew would.
TEST_F(PreparedCacheTest, WhatChangedMeanwhileIsSeenAfterTheSwitchBack) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> check;
  } cases[] = {
      {"the context: the gear is no longer bound",
       [this] { input_.AvailableActionIDs->erase("gear"); },
       [this] {
         EXPECT_EQ(CachedAction("lower gear"), "");
         EXPECT_EQ(CachedAction("raise shields"), "shields");
       }},
      {"the file: an entry added through the coordinator",
       [this] {
         auto r = resolver_->MutateCache(kOwner, [](CacheFile& f) {
           f.Entries.push_back(Learned("vent plasma", "gear"));
           return base::Error();
         });
         ASSERT_FALSE(r.err) << r.err.Message();
       },
       [this] { EXPECT_EQ(CachedAction("vent plasma"), "gear"); }},
      {"the corrections of the owner's profile",
       [this] {
         CorrectionEntry c;
         c.Phrase = "lower gear";
         c.CorrectAction = "lights";
         c.ActionType = "single_action";
         c.InputPolicyID = testing::kInputPolicy;
         resolver_->LoadCorrectionsForProfile(kOwner.profileID, {c});
       },
       [this] {
         EXPECT_EQ(Resolve("lower gear").Source, "correction");
         EXPECT_FALSE(Holds(Read(), "lower gear")) << "a corrected phrase leaves the file";
       }},
      {"the time: the starter entry expired",
       [this] { clock_.Advance(std::chrono::hours(2)); },
       [this] {
         EXPECT_EQ(CachedAction("lights on"), "");
         EXPECT_FALSE(Holds(Read(), "lights on")) << "an expired starter entry leaves the file";
         EXPECT_EQ(CachedAction("raise shields"), "shields");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a new resolver, the owner's cache kept across switches
    c.change();
    Load(kOwner, input_);
    c.check();
    // And again, from what that load prepared.
    Load(kOther, Context(kOther.profileID));
    Load(kOwner, input_);
    c.check();
  }
}


// A first load that changes the file (it stamps the context into it, cleans an entry, marks some
// stale) may keep what it made for the switch back only where preparing that again gives it
// back. After the switch back the owner's file and matches must be those of another resolver
// preparing the file the first load made, in the same context.
TEST_F(PreparedCacheTest, AfterALoadThatChangedTheFileTheSwitchBackIsWhatPreparingItAgainGives) {
  struct Case {
    const char* name;
    CacheFile file;
    std::vector<std::string> said;
  };
  CacheEntry unbound = Learned("deploy chaff", "chaff");
  CacheEntry other_locale = Learned("dim lights", "lights");
  other_locale.SpeechLocale = "en_us";
  CacheEntry repointed = alias_;
  repointed.AliasGroup = "Raise Shields!";
  CacheEntry conflicting = Learned("hold fire for 3 seconds", "gear");
  conflicting.DurationMs = 5000;
  // A group whose last primary is dropped: the cleaning names the group after that primary's
  // phrase, and a second cleaning names it after the primary that is left.
  CacheEntry kept_primary = Learned("shields up now", "shields");
  kept_primary.AliasGroup = "raise shields";
  CacheEntry dropped_primary = Learned("hold shields for 3 seconds", "shields");
  dropped_primary.AliasGroup = "raise shields";
  dropped_primary.DurationMs = 5000;
  CacheEntry member = alias_;
  CacheFile other_context{.Entries = {Learned("raise shields", "shields"), unbound}};
  other_context.ContextHash = "an older context";
  other_context.SemanticScopeVersion = 1;
  other_context.SemanticGameID = "game-x";
  const Case cases[] = {
      {"a file of no context yet", CacheFile{.Entries = {Learned("raise shields", "shields")}}, {"raise shields"}},
      {"an entry whose action is not bound goes stale",
       CacheFile{.Entries = {Learned("raise shields", "shields"), unbound}}, {"raise shields", "deploy chaff"}},
      {"a locale and an alias group made canonical",
       CacheFile{.Entries = {Learned("raise shields", "shields"), repointed, other_locale}},
       {"shields up", "dim lights"}},
      {"a duration its phrase contradicts drops the entry",
       CacheFile{.Entries = {Learned("raise shields", "shields"), conflicting}}, {"hold fire for 3 seconds"}},
      {"a group's last primary dropped", CacheFile{.Entries = {kept_primary, member, dropped_primary}},
       {"shields up now", "shields up"}},
      {"a file of another context: every entry stale until the next load revalidates it", other_context,
       {"raise shields", "deploy chaff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    store_->Put(kOwner, c.file);
    Load(kOwner, input_);
    const CacheFile first = Read();
    Load(kOther, Context(kOther.profileID));
    Load(kOwner, input_);

    auto again_store = std::make_shared<FakeCacheStore>();
    again_store->Put(kOwner, first);
    FastTrackResolverOptions options;
    options.clock = &clock_;
    auto again = NewFastTrackResolver(again_store, scorer_, nullptr, options);
    again->SetResolvePolicy(testing::kInputPolicy, testing::kOutputPolicy, {testing::kProducer},
                            {testing::kProducer});
    ASSERT_FALSE(again->LoadCache(kOwner, input_, &hasher_));
    EXPECT_TRUE(Read() == again->ReadCache(kOwner).value()) << "the owner's file differs";
    for (const std::string& text : c.said) {
      const engine::ResolveResult mine = Resolve(text), theirs = again->Resolve(text, kOwner.profileID, "");
      EXPECT_EQ(mine.Matched, theirs.Matched) << text;
      EXPECT_EQ(mine.Action, theirs.Action) << text;
    }
    (void)again->Close();
  }
}

}  // namespace
}  // namespace ombrel::resolver
