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
