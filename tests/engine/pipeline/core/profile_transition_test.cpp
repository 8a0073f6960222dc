#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/fakes/pipeline_fixture.h"
#include "engine/pipeline/core/profile_normalise.h"

namespace ombrel::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PipelineTest;

class PipelineProfileTransitionTest : public PipelineTest {
 protected:
  static PipelineProfileConfiguration Profile(const std::string& id, const std::string& set = "") {
    PipelineProfileConfiguration c;
    c.ProfileID = id;
    c.ProfileName = "Name of " + id;
    c.ActiveBindingSetID = set;
    c.BindingDefs = {{"gear", BindingDef{"keyboard", "G"}}};
    c.GameID = "game-" + id;
    return c;
  }
  void Publish(const PipelineProfileConfiguration& c) {
    auto t = pipeline->BeginProfileConfigurationTransition();
    ASSERT_TRUE(pipeline->ApplyProfileConfiguration(t, c));
  }
};

// Any profile-configuration change while a transition is open makes its token stale: neither
// apply nor abort may then touch the configuration.
TEST_F(PipelineProfileTransitionTest, StaleTokenChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Pipeline&)> change;
  };
  const Case cases[] = {
      {"speech locale", [](Pipeline& p) { p.SetSpeechLocales("fr-FR", ""); }},
      {"system response locale", [](Pipeline& p) { p.SetSystemResponseLocale("de"); }},
      {"binding definitions", [](Pipeline& p) { p.SetBindingDefs({}); }},
      {"binding candidates", [](Pipeline& p) { p.SetBindingDefCandidates({}); }},
      {"vjoy mappings", [](Pipeline& p) { p.SetVJoyMappings({}); }},
      {"press timings", [](Pipeline& p) { p.SetBindingExecutionTimings({}); }},
      {"confirmation list", [](Pipeline& p) { p.SetAlwaysConfirmActions({"fire"}); }},
      {"sequence runner", [](Pipeline& p) { p.SetSequenceRunner(nullptr); }},
      {"sequences", [](Pipeline& p) { p.SetSequences({}); }},
      {"sequences switch", [](Pipeline& p) { p.SetSequencesEnabled(false); }},
      {"drafting switch", [](Pipeline& p) { p.SetSequenceDraftingEnabled(true); }},
      {"interruption mode", [](Pipeline& p) { p.SetSequenceInterruptionMode("queue"); }},
      {"quick react", [](Pipeline& p) { p.SetQuickReactConfig(true); }},
      {"performance mode", [](Pipeline& p) { p.SetPerformanceMode(true); }},
      {"a newer transition", [](Pipeline& p) { p.BeginProfileConfigurationTransition(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PipelineParts parts;
    auto p = parts.Build();
    PipelineTestPeer peer(*p);
    {
      auto t = p->BeginProfileConfigurationTransition();
      ASSERT_TRUE(p->ApplyProfileConfiguration(t, Profile("old")));
    }
    auto token = p->BeginProfileConfigurationTransition();
    c.change(*p);
    const auto before = peer.Config();
    EXPECT_FALSE(p->ApplyProfileConfiguration(token, Profile("new")));
    EXPECT_FALSE(p->AbortProfileConfigurationTransition(token));
    const auto after = peer.Config();
    EXPECT_EQ(after.profileID, "old");
    EXPECT_EQ(after.gameID, before.gameID);
    EXPECT_EQ(after.bindingDefs.size(), before.bindingDefs.size());
    // The transition stays open until a valid token closes it.
    EXPECT_TRUE(p->ProfileConfigurationTransitionActive());
  }
}

TEST_F(PipelineProfileTransitionTest, OnlyTheNewestTokenApplies) {
  auto first = pipeline->BeginProfileConfigurationTransition();
  auto second = pipeline->BeginProfileConfigurationTransition();
  EXPECT_FALSE(pipeline->ApplyProfileConfiguration(first, Profile("a")));
  EXPECT_TRUE(pipeline->ApplyProfileConfiguration(second, Profile("b")));
  EXPECT_EQ(peer->Config().profileID, "b");
  EXPECT_FALSE(pipeline->ProfileConfigurationTransitionActive());

  // A closed transition takes no further apply or abort, and a zero token never works.
  EXPECT_FALSE(pipeline->AbortProfileConfigurationTransition(second));
  EXPECT_FALSE(pipeline->ApplyProfileConfiguration(second, Profile("c")));
  auto third = pipeline->BeginProfileConfigurationTransition();
  EXPECT_FALSE(pipeline->ApplyProfileConfiguration(ProfileConfigurationTransition{}, Profile("c")));
  EXPECT_FALSE(pipeline->AbortProfileConfigurationTransition(ProfileConfigurationTransition{}));
  EXPECT_TRUE(pipeline->AbortProfileConfigurationTransition(third));
  EXPECT_FALSE(pipeline->ApplyProfileConfiguration(third, Profile("c")));
  EXPECT_EQ(peer->Config().profileID, "b");
}

TEST_F(PipelineProfileTransitionTest, ApplyPublishesANormalisedCopy) {
  PipelineProfileConfiguration c = Profile("  p1 ", " set-a ");
  c.ResponseLocale = "fr-CA";
  c.SystemResponseLocale = "xx";
  c.TTSProvider = " piper ";
  c.BindingExecutionTimings = {0, 5, 99999};
  c.AlwaysConfirmActions = {" eject ", "", "eject"};
  c.BindingDefCandidates = {{"gear", {}}, {"fire", {BindingDef{"mouse"}}}};
  c.SequenceRuns = {{"landing", SequenceRun{"landing", {SequenceRunStep{"key", "", {"G"}}}}}};
  c.SequencesEnabled = true;
  c.SequenceInterruptionMode = "QUEUE";
  c.Bindings = {{"gear", nlohmann::json{{"label", "Gear"}}}};
  Publish(c);
  // The caller's copy may change at once; the pipeline kept its own.
  c.BindingDefs.clear();
  c.SequenceRuns.at("landing").Steps[0].Keys.push_back("H");

  auto got = peer->Config();
  EXPECT_EQ(got.profileID, "p1");
  EXPECT_EQ(got.bindingSetID, "set-a");
  EXPECT_EQ(got.responseLocale, "fr-FR");
  EXPECT_EQ(got.systemResponseLocale, "en-US");
  EXPECT_EQ(got.ttsProvider, "piper");
  EXPECT_EQ(got.timings.InstantPressMs, 25);
  EXPECT_EQ(got.timings.ShortPressMs, 25);  // 5 clamped to 20, then raised to instant
  EXPECT_EQ(got.timings.LongPressMs, 10000);
  EXPECT_THAT(got.alwaysConfirmActions, ElementsAre("eject"));
  EXPECT_EQ(got.bindingDefs.size(), 1u);
  EXPECT_EQ(got.bindingDefCandidates.size(), 1u);  // empty lists are left out
  EXPECT_THAT(got.seqRuns.at("landing").Steps[0].Keys, ElementsAre("G"));
  EXPECT_EQ(got.seqIntMode, "queue");
  EXPECT_EQ(got.bindings.size(), 1u);
  EXPECT_EQ(got.gameContentIdentity, "");
  EXPECT_EQ(pipeline->GetState().ActiveProfileID, "p1");
  // The resolver hears the locales and the speech-variant context.
  EXPECT_EQ(parts.resolver->locales().back(), "en-US/fr-FR");
  EXPECT_EQ(parts.resolver->variant_contexts().back(), "|piper|fr-FR|false");
}

TEST_F(PipelineProfileTransitionTest, SequencesSwitchedOffStoreNoRuns) {
  PipelineProfileConfiguration c = Profile("p1");
  c.SequenceRuns = {{"landing", SequenceRun{"landing"}}};
  c.SequencesEnabled = false;
  Publish(c);
  EXPECT_THAT(peer->Config().seqRuns, IsEmpty());
  EXPECT_FALSE(peer->Config().sequencesEnabled);
}

TEST_F(PipelineProfileTransitionTest, LastActionSurvivesOnlyTheSameProfileAndBindingSet) {
  struct Case {
    const char* name;
    std::string profile, set;
    bool kept;
  };
  const Case cases[] = {
      {"same profile and set", "p1", "a", true},
      {"other binding set", "p1", "b", false},
      {"other profile", "p2", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(Profile("p1", "a"));
    peer->SetLastActionContext("gear");
    Publish(Profile(c.profile, c.set));
    EXPECT_EQ(peer->HasLastActionContext(), c.kept);
  }
}

TEST_F(PipelineProfileTransitionTest, AbortPutsTheSnapshotBack) {
  PipelineProfileConfiguration c = Profile("p1", "a");
  c.GameContent = gateway::ResolveContent{"local", "pkg", "rel", "digest", gateway::Pack{.Name = "x"}};
  c.ResponseLocale = "de";
  Publish(c);
  const auto published = peer->Config();
  ASSERT_EQ(published.gameContentIdentity, gateway::ContentIdentity(c.GameContent));

  bool sequenceCancelled = false;
  peer->SetSequenceInFlight([&] { sequenceCancelled = true; });
  const auto gen = peer->Gen();
  auto t = pipeline->BeginProfileConfigurationTransition();
  EXPECT_TRUE(sequenceCancelled);  // begin cancels the running sequence
  EXPECT_FALSE(peer->Config().seqRunning);
  EXPECT_TRUE(peer->TakeSpeechCancel());  // and everything in flight
  ASSERT_TRUE(pipeline->AbortProfileConfigurationTransition(t));

  const auto restored = peer->Config();
  EXPECT_EQ(restored.profileID, "p1");
  EXPECT_EQ(restored.bindingSetID, "a");
  EXPECT_EQ(restored.responseLocale, "de-DE");
  EXPECT_EQ(restored.gameContentIdentity, published.gameContentIdentity);
  EXPECT_EQ(restored.bindingDefs.size(), 1u);
  EXPECT_FALSE(pipeline->ProfileConfigurationTransitionActive());
  const auto after = peer->Gen();
  EXPECT_EQ(after.profile, gen.profile + 2);  // begin and abort each count
  EXPECT_EQ(after.mutation, gen.mutation + 1);
  EXPECT_EQ(parts.resolver->locales().back(), "en-US/de-DE");
}

struct NoRunner : SequenceRunner {
  base::Error Execute(const base::Context&, const SequenceRun&) override { return {}; }
};

// A profile whose every setting differs from the other one's (`first` picks which).
PipelineProfileConfiguration Distinct(bool first, std::shared_ptr<SequenceRunner> runner) {
  const std::string t = first ? "a" : "b";
  const int64_t n = first ? 1 : 2;
  PipelineProfileConfiguration c;
  c.ProfileID = "id-" + t;
  c.ProfileName = "name-" + t;
  c.Bindings = {{"act-" + t, nlohmann::json{{"label", t}}}};
  c.BindingDefs = {{"act-" + t, BindingDef{"keyboard", t}}};
  c.BindingDefCandidates = {{"act-" + t, {BindingDef{"mouse", t}}}};
  c.VJoyMappings = {{n, n + 10, "", false}};
  c.BindingExecutionTimings = {30 + n, 90 + n, 2500 + n};
  c.GameID = "game-" + t;
  c.GameContent = gateway::ResolveContent{"local", "pkg-" + t, "rel", "digest-" + t, gateway::Pack{.Name = t}};
  c.ContentUnavailable = first;
  c.GameName = "Game " + t;
  c.PersonalityID = "persona-" + t;
  c.PersonalityPrompt = "prompt-" + t;
  c.AllowLongerResponses = !first;
  c.AddressMeAs = "Cmdr " + t;
  c.AllowUnverifiedActions = first;
  c.SessionStartTime = "2026-01-0" + std::to_string(n) + "T00:00:00Z";
  c.ActiveBindingSetID = "set-" + t;
  c.AlwaysConfirmActions = {"eject-" + t};
  c.TTSProvider = "provider-" + t;
  c.ResponseLocale = first ? "de-DE" : "it-IT";
  c.SystemResponseLocale = first ? "fr-FR" : "es-ES";
  c.TTSVoiceID = "voice-" + t;
  c.TTSVoiceSettingsSignature = "sig-" + t;
  c.QuickReactEnabled = !first;
  c.SequenceRunner = std::move(runner);
  c.SequenceRuns = {{"run-" + t, SequenceRun{"run-" + t}}};
  c.SequencesEnabled = true;
  c.SequenceDraftingEnabled = first;
  c.SequenceInterruptionMode = first ? "queue" : "halt";
  return c;
}

// Every setting of the profile held is `c`'s: none kept from the profile before it.
void ExpectHeld(const ProfileState& s, const PipelineProfileConfiguration& c) {
  EXPECT_EQ(s.activeProfileID, c.ProfileID);
  EXPECT_EQ(s.activeProfileName, c.ProfileName);
  EXPECT_EQ(s.bindingCatalogue, c.Bindings);
  EXPECT_EQ(s.bindings, c.Bindings);
  EXPECT_EQ(s.bindingDefs.size(), 1u);
  EXPECT_TRUE(s.bindingDefs.contains(c.BindingDefs.begin()->first));
  EXPECT_TRUE(s.bindingDefCandidates.contains(c.BindingDefCandidates.begin()->first));
  const VJoyDeviceMapping& m = c.VJoyMappings.at(0);
  EXPECT_EQ(s.vjoyMappings, (std::map<uint64_t, uint64_t>{{m.GameDeviceID, m.OmbrelDeviceID}}));
  EXPECT_EQ(s.vjoyOutputDevices, (std::set<uint64_t>{static_cast<uint64_t>(m.OmbrelDeviceID)}));
  EXPECT_TRUE(s.vjoyMappingsSet);
  EXPECT_EQ(s.bindingExecutionTimings.InstantPressMs, c.BindingExecutionTimings.InstantPressMs);
  EXPECT_EQ(s.bindingExecutionTimings.ShortPressMs, c.BindingExecutionTimings.ShortPressMs);
  EXPECT_EQ(s.bindingExecutionTimings.LongPressMs, c.BindingExecutionTimings.LongPressMs);
  EXPECT_EQ(s.gameID, c.GameID);
  ASSERT_TRUE(s.gameContent.has_value());
  EXPECT_EQ(gateway::ContentIdentity(s.gameContent), gateway::ContentIdentity(c.GameContent));
  EXPECT_EQ(s.gameContentIdentity, gateway::ContentIdentity(c.GameContent));
  EXPECT_EQ(s.contentUnavailable, c.ContentUnavailable);
  EXPECT_EQ(s.gameName, c.GameName);
  EXPECT_EQ(s.personalityID, c.PersonalityID);
  EXPECT_EQ(s.personalityPrompt, c.PersonalityPrompt);
  EXPECT_EQ(s.allowLongerResponses, c.AllowLongerResponses);
  EXPECT_EQ(s.addressMeAs, c.AddressMeAs);
  EXPECT_EQ(s.allowUnverified, c.AllowUnverifiedActions);
  EXPECT_EQ(s.sessionStartTime, c.SessionStartTime);
  EXPECT_EQ(s.activeBindingSetID, c.ActiveBindingSetID);
  EXPECT_EQ(s.alwaysConfirmActions,
            (std::set<std::string>(c.AlwaysConfirmActions.begin(), c.AlwaysConfirmActions.end())));
  EXPECT_EQ(s.ttsProvider, c.TTSProvider);
  EXPECT_EQ(s.responseLocale, c.ResponseLocale);
  EXPECT_EQ(s.systemResponseLocale, c.SystemResponseLocale);
  EXPECT_EQ(s.ttsVoiceID, c.TTSVoiceID);
  EXPECT_EQ(s.ttsVoiceSettingsSignature, c.TTSVoiceSettingsSignature);
  EXPECT_EQ(s.quickReactEnabled, c.QuickReactEnabled);
  EXPECT_EQ(s.seqRunner, c.SequenceRunner);
  ASSERT_EQ(s.seqRuns.size(), 1u);
  EXPECT_EQ(s.seqRuns.begin()->first, c.SequenceRuns.begin()->first);
  EXPECT_EQ(s.sequencesEnabled, c.SequencesEnabled);
  EXPECT_EQ(s.aiSequencesEnabled, c.SequenceDraftingEnabled);
  EXPECT_EQ(s.seqIntMode, c.SequenceInterruptionMode);
}

// Switching back and forth leaves nothing of the other profile behind, and an abort puts back
// every setting however the configuration stood when it came.
TEST_F(PipelineProfileTransitionTest, EverySettingFollowsTheProfileAndItsAbort) {
  const auto runnerA = std::make_shared<NoRunner>(), runnerB = std::make_shared<NoRunner>();
  const PipelineProfileConfiguration a = Distinct(true, runnerA), b = Distinct(false, runnerB);
  for (const auto* c : {&a, &b, &a, &b}) {
    Publish(*c);
    SCOPED_TRACE(c->ProfileID);
    ExpectHeld(peer->WholeProfile(), *c);
  }

  auto t = pipeline->BeginProfileConfigurationTransition();
  ProfileState other;
  {
    testing::PipelineParts otherParts;
    auto p = otherParts.Build();
    auto token = p->BeginProfileConfigurationTransition();
    ASSERT_TRUE(p->ApplyProfileConfiguration(token, a));
    other = PipelineTestPeer(*p).WholeProfile();
  }
  peer->EditProfile([&](ProfileState& s) {
    // The transition's own bookkeeping stays; every setting becomes the other profile's.
    ProfileState kept = s;
    s = other;
    s.profileGeneration = kept.profileGeneration;
    s.bindingGeneration = kept.bindingGeneration;
    s.confirmationPolicyGeneration = kept.confirmationPolicyGeneration;
    s.executionPolicyGeneration = kept.executionPolicyGeneration;
    s.profileConfigurationTransitionActive = kept.profileConfigurationTransitionActive;
    s.profileConfigurationTransitionGeneration = kept.profileConfigurationTransitionGeneration;
    s.profileConfigurationMutationGeneration = kept.profileConfigurationMutationGeneration;
  });
  ASSERT_TRUE(pipeline->AbortProfileConfigurationTransition(t));
  ExpectHeld(peer->WholeProfile(), b);
}

TEST_F(PipelineProfileTransitionTest, BeginClearsAnInputWarningOnce) {
  auto t = pipeline->BeginProfileConfigurationTransition();
  EXPECT_EQ(parts.events.Count("ombrel:engine-state"), 0u);
  ASSERT_TRUE(pipeline->AbortProfileConfigurationTransition(t));

  peer->SetInputWarning("no_sound");
  t = pipeline->BeginProfileConfigurationTransition();
  auto states = parts.events.Payloads("ombrel:engine-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].contains("inputWarning"));
  // An abort does not give the warning back.
  ASSERT_TRUE(pipeline->AbortProfileConfigurationTransition(t));
  EXPECT_EQ(pipeline->GetState().InputWarning, "");
}

TEST_F(PipelineProfileTransitionTest, SpeechLocalesFollowTheCatalogue) {
  PipelineProfileConfiguration c = Profile("p1");
  c.Bindings = {
      {"gear", nlohmann::json{{"label", "Gear"},
                              {"translations", {{"fr-FR", " Train "}, {"de-DE", "Fahrwerk"}}}}},
      {"plain", "text"}};
  Publish(c);
  EXPECT_FALSE(peer->Config().bindings.at("gear").contains("translations"));

  const auto before = peer->Gen();
  pipeline->SetSpeechLocales("fr_CA", "");
  auto got = peer->Config();
  EXPECT_EQ(got.speechLocale, "fr-FR");
  EXPECT_EQ(got.responseLocale, "fr-FR");  // an empty response follows the speech locale
  EXPECT_EQ(got.bindings.at("gear").at("translations"), (nlohmann::json{{"fr-FR", "Train"}}));
  EXPECT_EQ(got.bindings.at("plain"), "text");
  EXPECT_EQ(peer->Gen().binding, before.binding + 1);
  EXPECT_EQ(peer->Gen().execution, before.execution + 1);

  pipeline->SetSpeechLocales("klingon", "pt");
  EXPECT_EQ(peer->Config().speechLocale, "en-US");
  EXPECT_EQ(peer->Config().responseLocale, "pt-BR");
  EXPECT_EQ(parts.resolver->locales().back(), "en-US/pt-BR");

  // Unchanged locales change no generation but still tell the resolver.
  const auto same = peer->Gen();
  const size_t told = parts.resolver->locales().size();
  pipeline->SetSpeechLocales("en", "pt-PT");
  EXPECT_EQ(peer->Gen().execution, same.execution);
  EXPECT_EQ(parts.resolver->locales().size(), told + 1);

  pipeline->SetSystemResponseLocale("it-CH");
  EXPECT_EQ(peer->Config().systemResponseLocale, "it-IT");
}

TEST(PipelineProfileNormaliseTest, VJoyMappingModes) {
  auto m = normalisePipelineVJoyMappings({
      {1, 3, "", false},            // remap
      {2, 4, " Remapped ", false},  // remap
      {5, 0, "remap", false},       // no own device: ignored
      {6, 9, "passthrough", false},
      {0, 8, "direct", false},  // no game device: the own one is used
  });
  EXPECT_EQ(m.remap, (std::map<uint64_t, uint64_t>{{1, 3}, {2, 4}}));
  EXPECT_EQ(m.outputs, (std::set<uint64_t>{3, 4, 6, 8}));
  EXPECT_TRUE(m.configured);
  EXPECT_FALSE(normalisePipelineVJoyMappings({}).configured);
  // A mapping that contributes nothing leaves the tables unconfigured.
  EXPECT_FALSE(normalisePipelineVJoyMappings({{5, 0, "remap", false}}).configured);
}

}  // namespace
}  // namespace ombrel::engine
