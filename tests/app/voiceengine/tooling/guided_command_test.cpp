// The guided first command: the dismissal key, the recovery targets in the order the chooser
// meets them, a generated starter taught once the engine listens, and starters that no longer
// fit; arming anything but the current eligible command is refused and told.
#include <gtest/gtest.h>

#include <functional>

#include "app/commands/cache_authority.h"
#include "app/tooling/starter_cache.h"
#include "app/tooling/starter_fixture.h"
#include "app/tooling/starter_generation.h"
#include "app/tooling/starter_profile.h"
#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "engine/fakes/pipeline_peer.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/resolver/cachefile/fake_cache_store.h"

namespace ombrel::app {
namespace {

TEST(GuidedCommandTest, DismissalKeyIsStablePerUserProfileAndEntry) {
  const std::string key = guidedCommandDismissalKey("p1", "e1", " u1 ");
  EXPECT_EQ(key.size(), 67u);
  EXPECT_TRUE(key.starts_with("v2-"));
  EXPECT_EQ(key, guidedCommandDismissalKey("p1", "e1", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p2", "e1", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p1", "e2", "u1"));
  EXPECT_NE(key, guidedCommandDismissalKey("p1", "e1", "u2"));
  EXPECT_EQ(guidedCommandDismissalKey("p1", "e1", "  "), "");
  EXPECT_EQ(guidedCommandArmFailureReason("binding_unavailable"), "binding_unavailable");
  EXPECT_EQ(guidedCommandArmFailureReason("something else"), "unknown_authority");
}

TEST(GuidedCommandTest, RecoveryTargetsInOrder) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "p1", .Name = "P1"});
  f.Add({.ID = "p2", .Name = "P2"});
  f.profiles->activeID = "p1";
  EXPECT_EQ(GuidedCommandJson(f.svc.GetGuidedCommand("p1")),
            (nlohmann::json{{"id", ""}, {"displayPhrase", ""}, {"actionId", ""}, {"recoveryTarget", ""},
                            {"eligible", false}, {"dismissalKey", ""}}));  // setup not configured
  ASSERT_FALSE(f.settings->setSetupState("configured"));
  f.account->Guest();
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "sign_in");
  f.account->SignIn("u1", "u1@example.test", "tok-1");
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "profiles");  // no pipeline
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("p1"));
  EXPECT_EQ(f.svc.GetGuidedCommand("p2").RecoveryTarget, "profiles");  // not the running profile
  EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "bindings");  // nothing bound to teach

  EXPECT_EQ(f.svc.ArmGuidedCommand("e1").Message(), "unknown_authority");
  EXPECT_EQ(f.shell.Payloads("ombrel:guided-command"),
            (std::vector<nlohmann::json>{{{"stage", "failed"}, {"recoveryReason", "unknown_authority"}}}));
}

// A starter cache generated for exactly what the chooser will see: the profile's bound actions,
// the pipeline's resolve policy and the signed-in owner. The pipeline's resolver reads the same
// store, so what it answers for a phrase is what the cache holds.
class StoreResolver final : public engine::Resolver {
 public:
  StoreResolver(std::shared_ptr<resolver::FakeCacheStore> store, resolver::CacheOwnerScope scope)
      : store_(std::move(store)), scope_(std::move(scope)) {}
  void CacheTTS(const std::string&, const std::string&, const std::string&,
                const std::vector<std::string>&) override {}
  engine::ResolveResult Resolve(const std::string& utterance, const std::string&, const std::string&) override {
    engine::ResolveResult r;
    const std::optional<resolver::CacheFile> file = store_->Get(scope_);
    if (!file) return r;
    for (const resolver::CacheEntry& e : file->Entries) {
      if (engine::normaliseGuidedCommandPhrase(e.Phrase) != engine::normaliseGuidedCommandPhrase(utterance)) continue;
      r.Matched = true;
      r.Action = e.Action;
      r.Source = "cached";
      r.CacheSource = e.Source;
      r.CachePhrase = e.Phrase;
      r.CacheEntryID = e.EntryID;
      return r;
    }
    return r;
  }

 private:
  std::shared_ptr<resolver::FakeCacheStore> store_;
  resolver::CacheOwnerScope scope_;
};

struct GuidedFixture : vetest::PolicyRuntime {
  std::shared_ptr<resolver::FakeCacheStore> store = std::make_shared<resolver::FakeCacheStore>();
  resolver::CacheOwnerScope scope;
  // Outlives the fixture: the pipeline may still report while the service shuts down.
  struct Events {
    std::mutex mu;
    std::vector<nlohmann::json> guided;
  };
  std::shared_ptr<Events> events = std::make_shared<Events>();

  // A catalogue game's resolve game ID is its own ID; a profile of no game's is "profile:" + its ID.
  explicit GuidedFixture(const std::string& gameID = "skygame") {
    Profile p{.ID = "p1", .Name = "Pilot"};
    p.Game = "Sky Game";
    p.GameID = gameID;
    p.ActiveBindingSetID = "main";
    Add(p);
    profiles->activeID = "p1";
    bindings->effective["p1"] = testing::Actions();  // the composite is never taught
    bindings->active["p1"] = {{"jump", testing::Actions()[0].Binding.value()},
                              {"boost", testing::Actions()[1].Binding.value()}};
    bindings->categorized["p1"] = {{"jump", {.Description = "Jump", .Category = "Movement"}},
                                   {"boost", {.Description = "Engine boost", .Category = "Movement"}}};
    VoiceEngineServiceTestPeer::cacheStore(svc) = store;
    EXPECT_FALSE(settings->setSetupState("configured"));
    scope = captureCacheOperationAuthority(account.get(), "p1").value().scope;
  }
  // A running pipeline on the profile, with the gateway's policy in place.
  void Start() {
    pipeline = engine::NewPipeline(nullptr, nullptr, nullptr, kws, nullptr, nullptr,
                                   std::make_shared<StoreResolver>(store, scope), nullptr, nullptr, nullptr,
                                   nullptr,
                                   [events = events](const std::string& name, const nlohmann::json& payload) {
                                     std::lock_guard lk(events->mu);
                                     if (name == "ombrel:guided-command") events->guided.push_back(payload);
                                   },
                                   nullptr, nullptr);
    {
      std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
      VoiceEngineServiceTestPeer::setPipelineLocked(svc, pipeline);
      svc.setGatewayClientLocked(gateway, "http://127.0.0.1:9");
    }
    ASSERT_FALSE(svc.SetProfile("p1"));
    ASSERT_TRUE(WaitPolicy(vetest::PolicyID('a')));
  }
  void Listening(bool on) {
    engine::PipelineTestPeer(*pipeline).SetState(on ? engine::EngineState::kListening : engine::EngineState::kIdle);
  }
  // The request the chooser builds, with the pipeline's policy.
  starterAPIRequest Request() {
    const gateway::ResolvePolicySnapshot policy = Policy();
    const StarterProfile profile = StarterProfileFromRecord(*profiles->GetProfile("p1"));
    starterAPIRequest r =
        buildStarterAPIRequest(&profile, testing::EligibleActions(), policy.SpeechLocale, policy.ResponseLocale)
            .value();
    r.InputContextID = policy.InputContextID;
    r.InputPolicyID = policy.InputPolicyID;
    r.OutputPolicyID = policy.OutputPolicyID;
    return r;
  }
  // Generates "hop up" (jump, the guide) and "punch it" (boost) into the owner's cache.
  resolver::CacheFile Generate(resolver::CacheFile file = {}) {
    const starterAPIRequest request = Request();
    const gateway::ResolvePolicySnapshot policy = Policy();
    const base::Time now = base::Time::FromTimePoint(std::chrono::system_clock::now());
    nlohmann::json answer = testing::AnswerJson(request, now);
    answer["input_policy_id"] = policy.InputPolicyID;
    answer["output_policy_id"] = policy.OutputPolicyID;
    answer["producer_policy_id"] = policy.ProducerPolicyIDs.at(0);
    const starterAPIResponse decoded = DecodeStarterResponse(answer.dump()).value();
    const validatedStarterResponse v =
        validateStarterResponse(StarterProfileFromRecord(*profiles->GetProfile("p1")), testing::EligibleActions(),
                                &decoded, now, request)
            .value();
    StarterGenerationResult result = starterResultFromValidated(v);
    EXPECT_FALSE(applyStarterEntriesToFile(&file, "p1", v, request, result));
    store->Put(scope, file);
    return file;
  }
  static std::string GuideID() { return starterEntryID(testing::kRequestID, 1); }
};

TEST(GuidedCommandTest, AGeneratedStarterOfTheListeningProfileIsTaughtAndArmed) {
  for (const char* game : {"skygame", "", "custom"}) {
    SCOPED_TRACE(std::string("game ID \"") + game + "\"");
    GuidedFixture f(game);
    f.Start();
    f.Generate();
    f.Listening(false);
    EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "voice");
    f.Listening(true);
    const GuidedCommand g = f.svc.GetGuidedCommand(" p1 ");
    EXPECT_EQ(GuidedCommandJson(g),
              (nlohmann::json{{"id", GuidedFixture::GuideID()}, {"displayPhrase", "hop up"}, {"actionId", "jump"},
                              {"recoveryTarget", ""}, {"eligible", true},
                              {"dismissalKey", guidedCommandDismissalKey("p1", GuidedFixture::GuideID(), "u1")}}));
    EXPECT_EQ(g.DismissalKey.size(), 67u);

    EXPECT_EQ(f.svc.ArmGuidedCommand(starterEntryID(testing::kRequestID, 2)).Message(), "unknown_authority");
    ASSERT_FALSE(f.svc.ArmGuidedCommand(" " + g.ID + " "));
    EXPECT_EQ(f.events->guided, (std::vector<nlohmann::json>{{{"stage", "ready"}}}));
    EXPECT_EQ(f.shell.Payloads("ombrel:guided-command"),
              (std::vector<nlohmann::json>{{{"stage", "failed"}, {"recoveryReason", "unknown_authority"}}}));

    // A learned phrase that now answers "hop up" first: the guide no longer resolves to itself.
    resolver::CacheFile file = f.store->Get(f.scope).value();
    resolver::CacheEntry learned;
    learned.EntryID = "learned-1";
    learned.Phrase = "Hop up";
    learned.Action = "jump";
    learned.Source = "learned";
    learned.ProfileID = "p1";
    file.Entries.insert(file.Entries.begin(), learned);
    f.store->Put(f.scope, file);
    EXPECT_EQ(f.svc.GetGuidedCommand("p1").RecoveryTarget, "bindings");
  }
}

TEST(GuidedCommandTest, StartersThatNoLongerFitMustBeGeneratedAgain) {
  struct Case {
    const char* name;
    std::function<void(GuidedFixture&)> change;
  } cases[] = {
      {"no cache file", [](GuidedFixture&) {}},
      {"another generation version",
       [](GuidedFixture& f) {
         resolver::CacheFile file = f.Generate();
         file.StarterGeneration->GenerationVersion = "starter-generation-v1";
         f.store->Put(f.scope, file);
       }},
      {"expired",
       [](GuidedFixture& f) {
         resolver::CacheFile file = f.Generate();
         file.StarterGeneration->ExpiresAt = base::Time::FromUnix(1700000000);
         f.store->Put(f.scope, file);
       }},
      {"another producer",
       [](GuidedFixture& f) {
         resolver::CacheFile file = f.Generate();
         file.StarterGeneration->ProducerPolicyID = "lp1_elsewhere";
         f.store->Put(f.scope, file);
       }},
      {"the guide entry is gone",
       [](GuidedFixture& f) {
         resolver::CacheFile file = f.Generate();
         std::erase_if(file.Entries, [](const resolver::CacheEntry& e) { return e.EntryID == GuidedFixture::GuideID(); });
         f.store->Put(f.scope, file);
       }},
      {"the guide's action lost its binding",
       [](GuidedFixture& f) {
         f.Generate();
         f.bindings->effective["p1"][0].Binding.reset();
       }},
      {"a policy for another language",
       [](GuidedFixture& f) {
         f.Generate();
         gateway::ResolvePolicySnapshot other = f.Policy();
         other.ResponseLocale = "fr-FR";
         ASSERT_TRUE(f.pipeline->SetResolvePolicySnapshot(other));
       }},
  };
  for (const Case& c : cases) {
    GuidedFixture f;
    f.Start();
    f.Listening(true);
    c.change(f);
    EXPECT_EQ(GuidedCommandJson(f.svc.GetGuidedCommand("p1")),
              (nlohmann::json{{"id", ""}, {"displayPhrase", ""}, {"actionId", ""}, {"recoveryTarget", "generate"},
                              {"eligible", false}, {"dismissalKey", ""}}))
        << c.name;
  }
}

}  // namespace
}  // namespace ombrel::app
