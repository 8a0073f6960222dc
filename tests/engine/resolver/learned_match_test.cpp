#include <gtest/gtest.h>

#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/resolver/learned/state_words.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using std::chrono::seconds;
using testing::kOwner;
using testing::Learned;

CacheEntry Keyworded(std::string phrase, std::string action, std::vector<std::string> keywords,
                     int64_t max_gap = 1) {
  CacheEntry e = Learned(std::move(phrase), std::move(action));
  e.Keywords = std::move(keywords);
  e.MaxGap = max_gap;
  e.StateSig = StateSignature(e.Phrase);
  return e;
}

CacheEntry ContextualEntry(std::string phrase, std::string action, std::string before_action,
                 std::string before_phrase = "") {
  CacheEntry e = Learned(std::move(phrase), std::move(action));
  e.Contextual = true;
  e.BeforeActionID = std::move(before_action);
  e.BeforePhrase = std::move(before_phrase);
  return e;
}

class LearnedMatchTest : public testing::ResolverTest {
 protected:
  void SetUp() override {
    scorer_ = std::make_shared<KeywordProximityScorer>(ProximityConfig{0.7, 0.02});
    resolver_ = Make();
  }

  engine::ResolveResult Resolve(const std::string& text, const std::string& set = "") {
    return resolver_->Resolve(text, kOwner.profileID, set);
  }
  engine::ResolveResult After(const std::string& text, const std::string& previous_action,
                              std::map<std::string, std::string> policies = {},
                              const std::string& previous_set = "", const std::string& set = "") {
    engine::ResolveContext ctx;
    engine::PreviousActionContext p;
    p.ActionID = previous_action;
    p.Phrase = "the previous phrase";
    p.ExecutedAt = executed_at_;
    p.BindingSetID = previous_set;
    ctx.PreviousAction = p;
    ctx.SuccessiveCalls = std::move(policies);
    return resolver_->ResolveWithContext(text, kOwner.profileID, set, ctx);
  }

  base::WallTime executed_at_ = clock_.WallNow() - seconds(5);
};

TEST_F(LearnedMatchTest, NothingLoadedOrNoPolicyMeansNoLearnedMatch) {
  EXPECT_FALSE(Resolve("raise shields").Matched);
  LoadEntries({Learned("raise shields", "shields")});
  engine::ResolveResult r = Resolve("Raise shields!");
  EXPECT_TRUE(r.Matched);
  EXPECT_EQ(r.Source, "cached");
  EXPECT_EQ(r.CacheSource, "learned");
  EXPECT_EQ(r.CachePhrase, "raise shields");
  EXPECT_EQ(r.InputPolicyID, testing::kInputPolicy);
  EXPECT_DOUBLE_EQ(r.Confidence, 0.9);

  resolver_->SetResolvePolicy("", "", {}, {});  // no policy: nothing learned is usable
  EXPECT_FALSE(Resolve("raise shields").Matched);
  resolver_->SetResolvePolicy(testing::kInputPolicy, "another-output", {testing::kProducer},
                              {testing::kProducer});
  EXPECT_FALSE(Resolve("raise shields").Matched);
}

TEST_F(LearnedMatchTest, StateWordsKeepOppositesApart) {
  LoadEntries({Keyworded("turn the light off", "light_off", {"turn", "light"})});
  EXPECT_FALSE(Resolve("turn the light on").Matched);
  engine::ResolveResult r = Resolve("please turn the light off now");
  EXPECT_EQ(r.Source, "proximity");
  EXPECT_EQ(r.Action, "light_off");
  EXPECT_NEAR(r.Confidence, 0.5 + 0.5 * 2 / 3, 1e-9);
}

TEST_F(LearnedMatchTest, ResetActionsServeOnlyResetsOrStatelessUtterances) {
  CacheEntry up = Learned("view up", "view_reset");
  up.StateSig = StateSignature(up.Phrase);
  LoadEntries({up, Learned("center view", "view_reset"), Learned("look ahead", "view_reset")});
  EXPECT_FALSE(Resolve("view up").Matched);
  EXPECT_EQ(Resolve("center view").Action, "view_reset");
  EXPECT_EQ(Resolve("look ahead").Action, "view_reset");
}

TEST_F(LearnedMatchTest, PreviousActionServesAsContextForThirtySeconds) {
  LoadEntries({Learned("fire again", "fire_plain"), ContextualEntry("fire again", "fire_ctx", "arm")});
  engine::ResolveResult r = After("fire again", "arm");
  EXPECT_EQ(r.Action, "fire_ctx");
  EXPECT_EQ(r.CacheSource, "contextual_exact");
  EXPECT_EQ(After("fire again", "other").Action, "fire_plain");
  // A previous action of another binding set is no context.
  EXPECT_EQ(After("fire again", "arm", {}, "set-x", "set-y").Action, "fire_plain");
  EXPECT_EQ(After("fire again", "arm", {}, "set-y", "set-y").Action, "fire_ctx");
}

TEST_F(LearnedMatchTest, PreviousActionWindowEndsAtThirtySeconds) {
  LoadEntries({Learned("fire again", "fire_plain"), ContextualEntry("fire again", "fire_ctx", "arm")});
  clock_.Advance(seconds(25));  // executed 30 s ago
  EXPECT_EQ(After("fire again", "arm").Action, "fire_ctx");
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(After("fire again", "arm").Action, "fire_plain");
}

TEST_F(LearnedMatchTest, AvoidPolicyPassesOverTheSameActionExceptInThePlainExactStage) {
  LoadEntries({ContextualEntry("again", "boost", "boost"), Learned("boost", "boost"),
               Keyworded("boost engines", "boost", {"boost", "engines"})});
  std::map<std::string, std::string> avoid{{"boost", "avoid"}};
  EXPECT_EQ(After("again", "boost").CacheSource, "contextual_exact");
  EXPECT_FALSE(After("again", "boost", avoid).Matched);
  EXPECT_EQ(After("boost", "boost", avoid).CacheSource, "learned");
  EXPECT_EQ(After("boost the engines", "boost").Source, "proximity");
  EXPECT_FALSE(After("boost the engines", "boost", avoid).Matched);
  EXPECT_EQ(After("boost the engines", "boost", {{"boost", "conditional"}}).Source, "proximity");
}

TEST_F(LearnedMatchTest, DurationTemplates) {
  CacheEntry hold = Learned("hold jump for 2 seconds", "jump");
  hold.DurationMs = 2000;
  LoadEntries({hold});
  engine::ResolveResult r = Resolve("hold jump for 3.5 seconds");
  EXPECT_EQ(r.CacheSource, "template_exact");
  EXPECT_EQ(r.DurationMs, 3500);
  EXPECT_FALSE(Resolve("hold jump for 31 seconds").Matched);  // outside the template's range

  CacheEntry other = Learned("hold jump for 1 second", "super_jump");
  other.DurationMs = 1000;
  Fresh();
  LoadEntries({hold, other});  // two templates that mean different actions
  EXPECT_FALSE(Resolve("hold jump for 3.5 seconds").Matched);
}

TEST_F(LearnedMatchTest, ProximityNeedsAClearWinner) {
  CacheEntry a = Keyworded("target lock", "lock", {"target", "lock"});
  CacheEntry spread = Keyworded("lock when ready now", "ready", {"lock", "ready", "now"});
  LoadEntries({a, spread});
  // 1.0 against 0.875: more than the 0.02 margin ahead.
  EXPECT_EQ(Resolve("target lock missile ready now").Action, "lock");

  CacheEntry tie = Keyworded("missile ready", "missile", {"missile", "ready"});
  Fresh();
  LoadEntries({a, spread, tie});
  EXPECT_FALSE(Resolve("target lock missile ready now").Matched);

  // Entries of one action never make each other ambiguous.
  CacheEntry same = Keyworded("missile ready", "lock", {"missile", "ready"});
  Fresh();
  LoadEntries({a, same});
  EXPECT_EQ(Resolve("target lock missile ready now").Action, "lock");
}

TEST_F(LearnedMatchTest, EntriesNotEligibleForProximity) {
  CacheEntry timed = Keyworded("boost engines", "boost", {"boost", "engines"});
  timed.DurationMs = 2000;
  CacheEntry single = Keyworded("boost shields", "shields", {"shields", " Shields"});
  LoadEntries({timed, single});
  EXPECT_FALSE(Resolve("boost the engines now").Matched);
  EXPECT_FALSE(Resolve("shields up").Matched);
}

TEST_F(LearnedMatchTest, LearnedEntriesAreFencedByLocale) {
  CacheEntry fr = Learned("bouclier", "shields");
  fr.SpeechLocale = "fr";
  fr.ResponseLocale = "fr";
  CacheEntry de_reply = Learned("raise shields", "shields_de");
  de_reply.ResponseLocale = "de-DE";
  LoadEntries({fr, de_reply});
  EXPECT_FALSE(Resolve("bouclier").Matched);
  EXPECT_FALSE(Resolve("raise shields").Matched);
  resolver_->SetSpeechLocales("fr-CA", "");
  EXPECT_EQ(Resolve("bouclier").SpeechLocale, "fr-FR");
  resolver_->SetSpeechLocales("en", "de");
  EXPECT_EQ(Resolve("raise shields").ResponseLocale, "de-DE");
}

TEST_F(LearnedMatchTest, BindingSetsSelectTheirOwnEntries) {
  CacheEntry in_a = Learned("raise shields", "shields_a");
  in_a.BindingSetID = "set-a";
  LoadEntries({Learned("raise shields", "shields_any"), in_a});
  EXPECT_EQ(Resolve("raise shields", "set-a").Action, "shields_a");
  EXPECT_EQ(Resolve("raise shields", "set-b").Action, "shields_any");
  EXPECT_EQ(Resolve("raise shields").Action, "shields_any");

  ContextHashInput in = testing::Context();
  in.ActiveSetID = "set-a";  // no set requested: the context's active set
  Fresh();
  LoadEntries({Learned("raise shields", "shields_any"), in_a}, in);
  EXPECT_EQ(Resolve("raise shields").Action, "shields_a");
}

TEST_F(LearnedMatchTest, EnglishEntriesCarryNoTranslationFingerprint) {
  CacheEntry marked = Learned("raise shields", "shields");
  marked.TranslationFingerprint = "fp";
  LoadEntries({marked, Learned("lower gear", "gear")});
  EXPECT_FALSE(Resolve("raise shields").Matched);
  EXPECT_TRUE(Resolve("lower gear").Matched);
}

TEST_F(LearnedMatchTest, ContextualEntryWithoutPreviousPhraseNeedsSomePreviousPhrase) {
  CacheEntry e = ContextualEntry("fire again", "fire", "arm");
  e.Keywords = {"fire", "again"};
  LoadEntries({e});
  engine::ResolveResult r = After("fire again now", "arm");
  EXPECT_EQ(r.CacheSource, "contextual_proximity");
  // A previous phrase whose canonical form is empty matches no contextual entry by scan.
  engine::ResolveContext ctx;
  ctx.PreviousAction = engine::PreviousActionContext{"arm", "  !!  ", "", executed_at_, "", ""};
  EXPECT_FALSE(resolver_->ResolveWithContext("fire again now", kOwner.profileID, "", ctx).Matched);
}

TEST_F(LearnedMatchTest, CompositeActionsFollowTheCurrentDefinitions) {
  ContextHashInput in = testing::Context();
  in.CompositeDefinitions = {{"combo", engine::CompositeDefinition{{"boost", "fire"}, 100}}};
  in.ActionFingerprints = {{"boost", std::string(64, 'a')}, {"fire", std::string(64, 'b')}};
  resolver_->LoadManualProfile(kOwner.profileID, {testing::Manual("do the combo", "combo")}, {});
  LoadEntries({Learned("combo now", "combo")}, in);
  engine::ResolveResult manual = Resolve("do the combo");
  EXPECT_EQ(manual.ActionType, "composite_action");
  ASSERT_TRUE(manual.Composite);
  EXPECT_EQ(manual.Composite->Actions, (std::vector<std::string>{"boost", "fire"}));
  // A plain entry learned before the action became composite is not used.
  EXPECT_FALSE(Resolve("combo now").Matched);

  EXPECT_TRUE(resolver_->CurrentCompositeForAction(kOwner, " combo ").ok);
  EXPECT_FALSE(resolver_->CurrentCompositeForAction({"acct-9", "p"}, "combo").ok);
}

}  // namespace
}  // namespace ombrel::resolver
