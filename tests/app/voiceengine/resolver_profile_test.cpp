// What the resolver is given of a profile: converted manual commands, sequence triggers, the
// learned-cache context, and the cache load that needs a signed-in account.
#include <gtest/gtest.h>

#include "app/voiceengine/profile_runtime_fakes.h"
#include "app/voiceengine/resolver_profile.h"
#include "engine/resolver/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {
namespace {

TEST(ResolverProfileTest, AlwaysConfirmMarksSafetySensitiveCommands) {
  const std::vector<ManualCommand> commands = {
      {.ID = "1", .Phrase = "eject", .Aliases = {"bail"}, .Action = " eject ", .Enabled = true},
      {.ID = "2", .Phrase = "say hi", .Action = "", .ActionType = "tts", .TtsResponse = "hi"},
      {.ID = "3", .Phrase = "gear", .Action = "gear", .Enabled = true}};
  const auto out = convertManualCommands(commands, {"eject ", "  "});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].SafetySensitive);
  EXPECT_EQ(out[0].Aliases, (std::vector<std::string>{"bail"}));
  EXPECT_TRUE(out[1].SafetySensitive);  // a blank entry marks blank actions
  EXPECT_EQ(out[1].TtsResponse, "hi");
  EXPECT_FALSE(out[2].SafetySensitive);
}

TEST(ResolverProfileTest, ManualSequencesAreTriggersWithoutLearnedOnes) {
  Profile p;
  p.Sequences = {{.ID = "m", .TriggerPhrase = "launch", .Source = "", .Enabled = true},
                 {.ID = "l", .TriggerPhrase = "dock", .Source = "learned", .Enabled = true}};
  const auto triggers = profileSequenceTriggers(p);
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].ID, "m");
  EXPECT_EQ(triggers[0].TriggerPhrase, "launch");
}

TEST(ResolverProfileTest, CacheContextTakesTheExecutableActions) {
  vetest::FakeBindings bindings;
  bindings.active["p"] = {{"gear", {.Type = "keyboard", .Key = "G"}}, {"boost", {.Type = "keyboard", .Key = "B"}}};
  Profile p{.ID = "p", .PersonalityID = "calm", .ActiveBindingSetID = "set", .GameID = " game "};
  const resolver::ContextHashInput plain = resolverCacheContext(p, std::nullopt, {});
  EXPECT_EQ(plain.GameID, " game ");  // as stored
  EXPECT_EQ(plain.ActiveSetID, "set");
  EXPECT_FALSE(plain.AvailableActionIDs);

  const resolver::ContextHashInput all = resolverCacheContext(p, std::nullopt, {.bindings = &bindings});
  EXPECT_EQ(all.AvailableActionIDs, (std::set<std::string>{"boost", "gear"}));
  const resolver::ContextHashInput executable =
      resolverCacheContext(p, engine::BindingDefMap{{"gear", {}}}, {.bindings = &bindings});
  EXPECT_EQ(executable.AvailableActionIDs, (std::set<std::string>{"gear"}));
  EXPECT_FALSE(executable.ContentBindings);  // only for games with content
}

TEST(ResolverProfileTest, SignedOutProfileLoadsCommandsAndAnEmptyCache) {
  vetest::RuntimeFixture f;
  auto fast = resolver::NewFastTrackResolver(std::make_shared<resolver::FakeCacheStore>(), nullptr, nullptr);
  f.svc.resolver = fast;
  Profile p{.ID = "p1"};
  p.ManualCommands = {{.ID = "c", .Phrase = "open map", .Action = "map", .Enabled = true}};
  p.Sequences = {{.ID = "seq", .TriggerPhrase = "launch now", .Source = "manual", .Enabled = true}};
  {
    std::lock_guard lk(f.svc.mu);
    f.svc.loadResolverProfileWithAuthorityLocked(p);  // no account: nothing to load the cache for
  }
  EXPECT_EQ(fast->ResolveExactManual("open map", "p1", "").Action, "map");
  {
    std::lock_guard lk(f.svc.mu);
    f.svc.clearResolverProfileLocked();
  }
  EXPECT_FALSE(fast->ResolveExactManual("open map", "p1", "").Matched);
  static_cast<void>(fast->Close());
}

// After a sign-in change: the running profile stays when the new account can read it, is
// cleared when it cannot; with no engine running the stored active profile's watchers start.
TEST(ResolverProfileTest, AccountChangeReconcilesTheActiveProfile) {
  vetest::RuntimeFixture f;
  f.Add({.ID = "flight", .Name = "Flight"});
  f.Add({.ID = "ground", .Name = "Ground"});
  f.watchers->byProfile["ground"] = {vetest::Watcher("w-ground", true)};
  f.profiles->activeID = "ground";
  f.svc.reconcileProfileForAuthTransition(1);
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-ground"}));

  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  f.svc.reconcileProfileForAuthTransition(2);
  EXPECT_EQ(f.Published().profileID, "flight");

  f.profiles->hiddenIDs = {"flight"};
  f.svc.reconcileProfileForAuthTransition(3);
  EXPECT_EQ(f.Published().profileID, "");
}

}  // namespace
}  // namespace ombrel::app
