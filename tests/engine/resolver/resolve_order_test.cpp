#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/resolver/manual/manual_match_index.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using testing::Learned;
using testing::Manual;
using testing::kOwner;

CorrectionEntry Correction(std::string phrase, std::string action, std::string policy) {
  CorrectionEntry c;
  c.Phrase = std::move(phrase);
  c.CorrectAction = std::move(action);
  c.ActionType = "single_action";
  c.InputPolicyID = std::move(policy);
  return c;
}

SequenceEntry Sequence(std::string id, std::string trigger) {
  return SequenceEntry{std::move(id), std::move(trigger), true};
}

class ResolveOrderTest : public testing::ResolverTest {
 protected:
  void LoadManual(std::vector<ManualCommand> cmds, std::string profile = kOwner.profileID) {
    resolver_->LoadManualProfile(profile, cmds, {});
    auto index = PrepareManualIndex(base::Context::Background(), cmds);
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(resolver_->InstallManualIndex(*index));
  }
  engine::ResolveResult Resolve(const std::string& text, const std::string& profile = kOwner.profileID) {
    return resolver_->Resolve(text, profile, "");
  }
};

TEST_F(ResolveOrderTest, StagesRunInTheirFixedOrder) {
  LoadManual({Manual("open map", "map"), Manual("fire missiles", "fire")});
  resolver_->LoadSequencesForProfile(kOwner.profileID,
                                     {Sequence("seq-map", "open map"), Sequence("seq-dock", "dock now")});
  resolver_->LoadCorrectionsForProfile(kOwner.profileID,
                                       {Correction("dock now", "corrected", testing::kInputPolicy),
                                        Correction("jump drive", "jump", testing::kInputPolicy),
                                        Correction("fire missile", "corr_fire", testing::kInputPolicy)});
  LoadEntries({Learned("jump drive", "learned_jump"), Learned("raise shields", "shields"),
               Learned("fire missile please", "learned_fire")});

  struct Case {
    std::string text, source, action;
  } cases[] = {
      {"Open map!", "manual", "map"},             // exact manual beats the sequence trigger
      {"dock now", "sequence", "seq-dock"},       // sequence beats the correction
      {"jump drive", "correction", "jump"},       // correction beats the learned entry
      {"fire missile", "correction", "corr_fire"},  // correction beats the forgiving match
      {"fire missile please", "manual_fuzzy", "fire"},  // forgiving beats the learned cache
      {"raise shields", "cached", "shields"},
      {"something else", "", ""},
  };
  for (const Case& c : cases) {
    engine::ResolveResult r = Resolve(c.text);
    EXPECT_EQ(r.Source, c.source) << c.text;
    EXPECT_EQ(r.Action, c.action) << c.text;
    EXPECT_EQ(r.Matched, !c.action.empty()) << c.text;
  }
  EXPECT_EQ(Resolve("Open map!").TTSText, "");
  EXPECT_EQ(Resolve("jump drive").SpeechLocale, "en-US");
  EXPECT_EQ(Resolve("dock now").ActionType, "sequence");
}

TEST_F(ResolveOrderTest, TwoCommandsWithOnePhraseAreAmbiguousAndStopResolution) {
  LoadManual({Manual("open map", "map_a"), Manual("Open  Map", "map_b")});
  resolver_->LoadSequencesForProfile(kOwner.profileID, {Sequence("seq", "open map")});
  LoadEntries({Learned("open map", "learned")});
  engine::ResolveResult r = Resolve("open map");
  EXPECT_FALSE(r.Matched);
  EXPECT_TRUE(r.ManualMatchAmbiguous);
  EXPECT_TRUE(r.Action.empty());
  EXPECT_TRUE(resolver_->ResolveManualOnly("open map", kOwner.profileID, "").ManualMatchAmbiguous);
  // An ambiguous phrase is no executable command.
  EXPECT_FALSE(resolver_->HasExecutableManualCommand(kOwner.profileID,
                                                     [](const engine::ResolveResult&) { return true; }));
}

TEST_F(ResolveOrderTest, ASequenceWithoutATriggerIsNeverTriggeredBySpeech) {
  resolver_->LoadSequencesForProfile(
      kOwner.profileID, {Sequence("seq-empty", ""), Sequence("seq-marks", "?!"),
                         Sequence("seq-dock", "dock now")});
  for (const char* text : {"", " ", "?!", "...", "\u2026"}) {
    engine::ResolveResult r = Resolve(text);
    EXPECT_FALSE(r.Matched) << '"' << text << "\" gave " << r.Action;
    EXPECT_EQ(r.Source, "") << '"' << text << '"';
  }
  EXPECT_EQ(Resolve("Dock now!").Action, "seq-dock");
}

TEST_F(ResolveOrderTest, AliasRules) {
  std::vector<std::string> aliases;
  for (int i = 1; i <= 12; ++i) aliases.push_back("alias " + std::to_string(i));
  aliases.insert(aliases.begin() + 1, "ALIAS-1");  // the same form as "alias 1": counts once
  LoadManual({Manual("boost", "boost", aliases), Manual("scan", "scan", {"boost"}),
              Manual("land", "land", {"touch down"}), Manual("gear", "gear", {"touch down"})});
  EXPECT_EQ(Resolve("boost").Action, "boost");  // a phrase beats another command's alias
  EXPECT_EQ(Resolve("alias 1").Action, "boost");
  EXPECT_EQ(Resolve("alias 10").Action, "boost");
  EXPECT_FALSE(Resolve("alias 11").Matched);
  EXPECT_FALSE(Resolve("alias 12").Matched);
  EXPECT_TRUE(Resolve("touch down").ManualMatchAmbiguous);  // two aliases
}

// The exact table keeps one position a form: a third command keeps a form ambiguous, and a
// disabled one takes no part in it.
TEST_F(ResolveOrderTest, AFormSharedByManyCommandsStaysAmbiguousAndDisabledOnesDoNotCount) {
  ManualCommand disabledScan = Manual("scan", "scan_off", {"boost"});
  disabledScan.Enabled = false;
  LoadManual({Manual("open map", "map_a"), Manual("open map", "map_b"), Manual("OPEN MAP", "map_c"),
              Manual("scan", "scan"), disabledScan, Manual("boost", "boost", {"warp"}),
              Manual("jump", "jump", {"warp"}), Manual("hop", "hop", {"warp"})});
  EXPECT_TRUE(Resolve("open map").ManualMatchAmbiguous);
  EXPECT_EQ(Resolve("scan").Action, "scan");
  EXPECT_EQ(Resolve("boost").Action, "boost");  // the disabled command's alias is not there
  EXPECT_TRUE(Resolve("warp").ManualMatchAmbiguous);
}

TEST_F(ResolveOrderTest, ProfileScopes) {
  LoadManual({Manual("open map", "map")}, "");  // an empty profile ID serves every profile
  LoadEntries({Learned("raise shields", "shields")});
  EXPECT_EQ(Resolve("open map", "profile-b").Action, "map");
  EXPECT_EQ(Resolve("raise shields", kOwner.profileID).Action, "shields");
  // The learned cache belongs to its owner's profile only.
  EXPECT_FALSE(Resolve("raise shields", "profile-b").Matched);

  LoadManual({Manual("open map", "map")}, "profile-b");
  EXPECT_FALSE(Resolve("open map", kOwner.profileID).Matched);
  EXPECT_FALSE(resolver_->ResolveExactManual("open map", kOwner.profileID, "").Matched);
  EXPECT_EQ(resolver_->ResolveExactManual("open map", " profile-b ", "").Action, "map");
}

// Switching profiles and back: the list the resolver kept of the profile switched away from
// serves again only while the profile's commands are the same, never for another profile, and
// a switch back to it drops its installed index as any load does.
TEST_F(ResolveOrderTest, ASwitchBackMatchesThePhrasesOfTheListItWasGiven) {
  const std::vector<ManualCommand> mine = {Manual("open map", "map", {"show map"}), Manual("fire missiles", "fire")};
  const std::vector<ManualCommand> theirs = {Manual("open cargo", "cargo")};
  ManualCommand disabled = mine[1];
  disabled.Enabled = false;
  struct Case {
    const char* name;
    std::vector<ManualCommand> back;  // the owner's list at the switch back
    std::vector<std::pair<std::string, std::string>> said;  // phrase, action ("" for no match)
  } cases[] = {
      {"the same list", mine, {{"open map", "map"}, {"show map", "map"}, {"fire missiles", "fire"}, {"open cargo", ""}}},
      {"a phrase changed", {Manual("open the map", "map", {"show map"}), mine[1]},
       {{"open map", ""}, {"open the map", "map"}, {"show map", "map"}}},
      {"an alias changed", {Manual("open map", "map", {"view map"}), mine[1]},
       {{"show map", ""}, {"view map", "map"}, {"open map", "map"}}},
      {"a command switched off", {mine[0], disabled}, {{"fire missiles", ""}, {"open map", "map"}}},
      {"an action changed", {Manual("open map", "atlas", {"show map"}), mine[1]}, {{"open map", "atlas"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    LoadManual(mine);
    ASSERT_EQ(Resolve("fire missile").Action, "fire");
    LoadManual(theirs, "profile-b");
    EXPECT_FALSE(Resolve("open map", "profile-b").Matched) << "another profile's list is not in force";
    EXPECT_FALSE(resolver_->ResolveExactManual("open map", "profile-b", "").Matched);
    resolver_->LoadManualProfile(kOwner.profileID, c.back, {});
    for (const auto& [text, action] : c.said) {
      EXPECT_EQ(resolver_->ResolveExactManual(text, kOwner.profileID, "").Action, action) << text;
    }
    EXPECT_FALSE(Resolve("fire missile").Matched) << "the switch back dropped the index";
  }
  // A switch to no profile keeps nothing to switch back to: the owner's list is made again.
  Fresh();
  LoadManual(mine);
  LoadManual(theirs, "profile-b");
  resolver_->LoadManualProfile("", {}, {});
  resolver_->LoadManualProfile(kOwner.profileID, mine, {});
  EXPECT_EQ(resolver_->ResolveExactManual("show map", kOwner.profileID, "").Action, "map");
  // Nor does an account change.
  LoadManual(theirs, "profile-b");
  resolver_->InvalidateManualCommands();
  resolver_->LoadManualProfile(kOwner.profileID, mine, {});
  EXPECT_FALSE(resolver_->ResolveExactManual("open map", kOwner.profileID, "").Matched);
  resolver_->RestoreManualProfile("profile-b", theirs);
  resolver_->LoadManualProfile(kOwner.profileID, mine, {});
  EXPECT_EQ(resolver_->ResolveExactManual("open map", kOwner.profileID, "").Action, "map");
}

TEST_F(ResolveOrderTest, CorrectionsAreFencedByTheInputPolicy) {
  resolver_->LoadCorrectionsForProfile(kOwner.profileID, {Correction("jump", "jump_x", "policy-x")});
  EXPECT_FALSE(Resolve("jump").Matched);  // the current input policy is another one
  resolver_->SetResolvePolicy("policy-x", testing::kOutputPolicy, {testing::kProducer},
                              {testing::kProducer});
  EXPECT_EQ(Resolve("Jump!").Action, "jump_x");
}

TEST_F(ResolveOrderTest, ExactManualResolutionRunsOnlyTheExactStage) {
  LoadManual({Manual("fire missiles", "fire")});
  resolver_->LoadSequencesForProfile(kOwner.profileID, {Sequence("seq", "dock now")});
  resolver_->LoadCorrectionsForProfile(kOwner.profileID,
                                       {Correction("jump", "jump", testing::kInputPolicy)});
  LoadEntries({Learned("raise shields", "shields")});
  for (const char* text : {"dock now", "jump", "fire missile", "raise shields"}) {
    EXPECT_FALSE(resolver_->ResolveExactManual(text, kOwner.profileID, "").Matched) << text;
  }
  EXPECT_EQ(resolver_->ResolveExactManual("fire missiles", kOwner.profileID, "").Source, "manual");
  // Manual-only resolution adds the forgiving stage and nothing else.
  EXPECT_EQ(resolver_->ResolveManualOnly("fire missile", kOwner.profileID, "").Source, "manual_fuzzy");
  EXPECT_FALSE(resolver_->ResolveManualOnly("raise shields", kOwner.profileID, "").Matched);
}

TEST_F(ResolveOrderTest, UtteranceOverTheLimitIsNotHandledForgivingly) {
  LoadManual({Manual("fire missiles", "fire")});
  std::string text = "fire missile" + std::string(229, ' ');
  EXPECT_FALSE(Resolve(text).Matched);
  EXPECT_EQ(Resolve("fire missile").Action, "fire");
}

TEST_F(ResolveOrderTest, ForgivingMatchingSwitchedOffGoesOnToTheLearnedStage) {
  setenv("OMBREL_FORGIVING_MANUAL_COMMANDS", "off", 1);
  auto resolver = Make();
  unsetenv("OMBREL_FORGIVING_MANUAL_COMMANDS");
  std::vector<ManualCommand> cmds = {Manual("fire missiles", "fire")};
  resolver->LoadManualProfile(kOwner.profileID, cmds, {});
  ASSERT_TRUE(resolver->InstallManualIndex(*PrepareManualIndex(base::Context::Background(), cmds)));
  LoadEntries({Learned("fire missile", "learned_fire")}, testing::Context(), resolver.get());
  EXPECT_EQ(resolver->Resolve("fire missile", kOwner.profileID, "").Source, "cached");
  EXPECT_FALSE(resolver->Close());
}

TEST_F(ResolveOrderTest, ManualScopeAndIndexLifecycle) {
  std::vector<ManualCommand> cmds = {Manual("fire missiles", "fire")};
  auto index = *PrepareManualIndex(base::Context::Background(), cmds);
  resolver_->LoadManualProfile(kOwner.profileID, cmds, {});
  ASSERT_TRUE(resolver_->InstallManualIndex(index));

  resolver_->InvalidateManualCommands();
  EXPECT_FALSE(Resolve("fire missiles").Matched);
  resolver_->LoadManualProfile(kOwner.profileID, cmds, {});  // ignored while invalidated
  EXPECT_FALSE(Resolve("fire missiles").Matched);
  EXPECT_FALSE(resolver_->ReplaceManualCommandsForProfile(kOwner.profileID, cmds));
  EXPECT_FALSE(resolver_->HasExecutableManualCommand(kOwner.profileID,
                                                     [](const engine::ResolveResult&) { return true; }));

  resolver_->RestoreManualProfile(kOwner.profileID, cmds);
  EXPECT_EQ(Resolve("fire missiles").Action, "fire");
  EXPECT_FALSE(Resolve("fire missile").Matched);  // restoring dropped the index
  EXPECT_TRUE(resolver_->InstallManualIndex(index));
  EXPECT_EQ(Resolve("fire missile").Action, "fire");

  // An index prepared for the previous list is refused.
  std::vector<ManualCommand> next = {Manual("fire torpedoes", "torpedo")};
  EXPECT_TRUE(resolver_->ReplaceManualCommandsForProfile(kOwner.profileID, next));
  EXPECT_FALSE(resolver_->InstallManualIndex(index));
  EXPECT_FALSE(resolver_->ReplaceManualCommandsForProfile("profile-b", next));

  std::vector<ManualCommand> many(10001, Manual("fire missiles", "fire"));
  resolver_->LoadManualProfile(kOwner.profileID, many, {});
  auto big = std::make_shared<const PreparedManualIndex>(manualCommandIndexSignature(many),
                                                         index->matcher());
  EXPECT_FALSE(resolver_->InstallManualIndex(big));
}

TEST_F(ResolveOrderTest, ReadinessTest) {
  LoadManual({Manual("fire missiles", "fire", {"shoot"}), Manual("open map", "map")});
  auto only = [](std::string action) {
    return [action](const engine::ResolveResult& r) { return r.Action == action; };
  };
  EXPECT_TRUE(resolver_->HasExecutableManualCommand(kOwner.profileID, only("map")));
  EXPECT_FALSE(resolver_->HasExecutableManualCommand(kOwner.profileID, only("other")));
  EXPECT_FALSE(resolver_->HasExecutableManualCommand("", only("map")));
  EXPECT_FALSE(resolver_->HasExecutableManualCommand(kOwner.profileID, nullptr));
  EXPECT_FALSE(resolver_->HasExecutableManualCommand("profile-b", only("map")));
}

TEST_F(ResolveOrderTest, CorrectionRemovesTheLearnedPhraseAndItsAliasesUnderItsPolicyOnly) {
  CacheEntry primary = Learned("engage warp", "warp");
  primary.AliasGroup = "engage warp";
  CacheEntry alias = Learned("go to warp", "warp");
  alias.EntryKind = "alias";
  alias.AliasGroup = "engage warp";
  CacheEntry other_policy = Learned("engage warp", "warp");
  other_policy.InputPolicyID = "policy-y";
  other_policy.BindingSetID = "set-b";  // another key, so both stay in the file
  CacheEntry unrelated = Learned("raise shields", "shields");
  LoadEntries({primary, alias, other_policy, unrelated});
  clock_.Advance(std::chrono::seconds(1));  // let the load's own write land first
  ASSERT_TRUE(testing::WaitFor([&] { return store_->saves() == 1; }));
  ASSERT_EQ(Resolve("go to warp").Action, "warp");
  const int saves_before = 1;

  resolver_->LoadCorrectionsForProfile(kOwner.profileID,
                                       {Correction("Engage warp!", "jump", testing::kInputPolicy)});
  EXPECT_EQ(Resolve("engage warp").Source, "correction");
  EXPECT_FALSE(Resolve("go to warp").Matched);
  EXPECT_EQ(Resolve("raise shields").Action, "shields");

  clock_.Advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(testing::WaitFor([&] { return store_->saves() > saves_before; }));
  std::optional<CacheFile> saved = store_->Get(kOwner);
  ASSERT_TRUE(saved);
  std::vector<std::string> left;
  for (const CacheEntry& e : saved->Entries) left.push_back(e.Phrase + "/" + e.InputPolicyID);
  EXPECT_EQ(left, (std::vector<std::string>{"engage warp/policy-y", "raise shields/lp1_in"}));
}

}  // namespace
}  // namespace ombrel::resolver
