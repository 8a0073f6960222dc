#include <gtest/gtest.h>

#include <mutex>

#include "engine/resolver/sealed/tts_text_cache.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::kOwner;
using testing::Learned;

gateway::NewRule Rule(std::string phrase, std::string action,
                      std::vector<std::string> similar = {}) {
  gateway::NewRule r;
  r.Phrase = std::move(phrase);
  r.ActionID = std::move(action);
  r.ActionType = "single_action";
  r.Confidence = 0.8;
  r.SimilarPhrases = std::move(similar);
  r.InputPolicyID = testing::kInputPolicy;
  r.OutputPolicyID = testing::kOutputPolicy;
  r.ProducerPolicyID = testing::kProducer;
  return r;
}

// Records what the resolver stores; reads find nothing.
class RecordingTTSCache : public TTSTextCache {
 public:
  struct Put {
    std::string phrase;
    TTSVariantContext context;
    std::vector<std::string> texts;
  };
  base::Error Close() override { return {}; }
  base::Error DeletePhrase(const CacheOwnerScope&, std::string_view, std::string_view) override {
    return {};
  }
  std::string Get(const CacheOwnerScope&, std::string_view, const TTSVariantContext&) override {
    return {};
  }
  std::vector<std::string> GetAll(const CacheOwnerScope&, std::string_view,
                                  const TTSVariantContext&) override {
    return {};
  }
  int64_t VariantCount(const CacheOwnerScope&, std::string_view, const TTSVariantContext&) override {
    return 0;
  }
  base::Error Load(const CacheOwnerScope&) override { return {}; }
  base::Error Put(const CacheOwnerScope&, std::string_view phrase, const TTSVariantContext& context,
                  const std::vector<std::string>& texts) override {
    std::lock_guard lock(mu);
    puts.push_back({std::string(phrase), context, texts});
    return {};
  }

  std::mutex mu;
  std::vector<struct Put> puts;
};

class SaveTest : public testing::ResolverTest {
 protected:
  void SetUp() override {
    ResolverTest::SetUp();
    LoadEntries({});
  }
  base::Error Save(const gateway::NewRule& rule, const std::string& profile = kOwner.profileID) {
    return resolver_->SaveLearnedRule(profile, rule);
  }
  engine::ResolveResult Resolve(const std::string& text) {
    return resolver_->Resolve(text, kOwner.profileID, "");
  }
  std::vector<CacheEntry> Flushed() {
    EXPECT_FALSE(resolver_->Close());
    return store_->Get(kOwner).value_or(CacheFile{}).Entries;
  }
};

TEST_F(SaveTest, ARuleIsUsableAtOnceWithItsSimilarPhrases) {
  ASSERT_FALSE(Save(Rule("Open the hatch", "hatch_open",
                         {"open  THE hatch", "   ", "close the hatch", "pop the hatch"})));
  engine::ResolveResult r = Resolve("open the hatch");
  EXPECT_EQ(r.Action, "hatch_open");
  EXPECT_EQ(r.Source, "cached");
  EXPECT_EQ(Resolve("pop the hatch").Action, "hatch_open");
  EXPECT_FALSE(Resolve("close the hatch").Matched);  // the opposite intent is not learned

  std::vector<CacheEntry> saved = Flushed();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].Phrase, "Open the hatch");
  EXPECT_EQ(saved[0].EntryKind, "primary");
  EXPECT_EQ(saved[1].EntryKind, "alias");
  EXPECT_EQ(saved[1].AliasGroup, "open the hatch");
  EXPECT_EQ(saved[1].StateSig, "positive");
  EXPECT_EQ(saved[1].SpeechLocale, "en-US");
  EXPECT_EQ(saved[1].CreatedAt, base::Time::FromTimePoint(clock_.WallNow()));
}

TEST_F(SaveTest, RefusalsAndSilentSkips) {
  EXPECT_EQ(Save(Rule("boost", "boost"), "profile-b").Message(),
            "cache owner scope for profile profile-b not loaded");

  gateway::NewRule other_duration = Rule("hold boost for 5 seconds", "boost");
  other_duration.DurationMs = 2000;
  EXPECT_FALSE(Save(other_duration));  // accepted, nothing stored
  EXPECT_FALSE(Resolve("hold boost for 5 seconds").Matched);

  gateway::NewRule unsupported = Rule("boost", "boost");
  unsupported.SpeechLocale = "xx-YY";
  EXPECT_EQ(Save(unsupported).Message(), "learned cache rule has invalid or stale policy identity");
  gateway::NewRule other_policy = Rule("boost", "boost");
  other_policy.ProducerPolicyID = "someone-else";
  EXPECT_EQ(Save(other_policy).Message(), "learned cache rule has invalid or stale policy identity");
  gateway::NewRule composite = Rule("boost", "boost");
  composite.ActionType = "composite_action";
  EXPECT_EQ(Save(composite).Message(),
            "learned cache rule has invalid or stale composite authority");
  gateway::NewRule empty = Rule("  ?!  ", "boost");
  EXPECT_EQ(Save(empty).Message(), "learned cache rule semantic authority changed before publication");

  resolver_->SetResolvePolicy("", "", {}, {});
  EXPECT_EQ(Save(Rule("boost", "boost")).Message(),
            "learned cache rule has invalid or stale policy identity");
  EXPECT_TRUE(Flushed().empty());
  EXPECT_TRUE(Save(Rule("boost", "boost")) == ErrResolverCacheClosed());
}

TEST_F(SaveTest, LearningAPhraseAgainReplacesItsEntryInPlace) {
  CacheEntry starter = Learned("deploy gear", "old_gear");
  starter.Source = "starter_generated";
  starter.EntryID = "s-1";
  starter.PromotionState = "provisional";
  starter.ExpiresAt = base::Time::FromTimePoint(clock_.WallNow() + std::chrono::hours(1));
  starter.GenerationVersion = "starter-generation-v2";
  starter.PromptVersion = "starter-prompt-v3";
  starter.ProfileID = kOwner.profileID;
  CacheEntry counted = Learned("raise shields", "shields");
  counted.HitCount = 7;
  counted.CreatedAt = base::Time::FromUnix(1700000000);
  Fresh();
  LoadEntries({counted, starter});

  clock_.Advance(std::chrono::minutes(1));
  ASSERT_FALSE(Save(Rule("Raise shields", "shields_v2")));
  ASSERT_FALSE(Save(Rule("deploy gear", "gear")));
  EXPECT_EQ(Resolve("raise shields").Action, "shields_v2");
  EXPECT_EQ(Resolve("deploy gear").StarterMatcherKind, "");

  std::vector<CacheEntry> saved = Flushed();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].Action, "shields_v2");
  EXPECT_EQ(saved[0].HitCount, 7);
  EXPECT_EQ(saved[0].CreatedAt, base::Time::FromUnix(1700000000));
  EXPECT_EQ(saved[0].UpdatedAt, base::Time::FromTimePoint(clock_.WallNow()));
  EXPECT_EQ(saved[1].Source, "learned");
  EXPECT_TRUE(saved[1].ExpiresAt.IsZero());
  EXPECT_TRUE(saved[1].PromotionState.empty());
}

TEST_F(SaveTest, ReplyTextsGoToTheSpeechTextCacheWithTheCallersContext) {
  auto tts = std::make_shared<RecordingTTSCache>();
  FastTrackResolverOptions options;
  options.clock = &clock_;
  (void)resolver_->Close();
  resolver_ = NewFastTrackResolver(store_, nullptr, tts, options);
  resolver_->SetResolvePolicy(testing::kInputPolicy, testing::kOutputPolicy, {testing::kProducer},
                              {testing::kProducer});
  LoadEntries({});
  gateway::NewRule rule = Rule("open the hatch", "hatch_open", {"pop the hatch"});
  rule.TTSText = "Hatch open";
  ASSERT_FALSE(resolver_->SaveLearnedRuleWithTTSContext(kOwner.profileID, rule, "pilot", "game-x",
                                                        "prompt-hash", "piper", "de-DE"));
  ASSERT_EQ(tts->puts.size(), 2u);
  EXPECT_EQ(tts->puts[1].phrase, "pop the hatch");
  EXPECT_EQ(tts->puts[1].texts, std::vector<std::string>{"Hatch open"});
  EXPECT_EQ(tts->puts[1].context.Provider, "piper");
  EXPECT_EQ(tts->puts[1].context.ProducerAuthorityID,
            ttsProducerMembershipHash({testing::kProducer}, {testing::kProducer}));
  std::vector<CacheEntry> saved = Flushed();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0].TTSText.empty());
  EXPECT_EQ(saved[0].ResponseLocale, "de-DE");  // the caller's, as the rule names none
}

}  // namespace
}  // namespace ombrel::resolver
