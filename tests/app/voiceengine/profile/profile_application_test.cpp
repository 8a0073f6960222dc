// Putting a profile into force on a running pipeline: the configuration it publishes, a clear,
// a publication that loses to a configuration change, watchers, wake words, the policy refresh
// and filler prefetch it leaves running, and the spoken binding-set switch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "app/commands/command_fakes.h"
#include "app/commands/manual_index_service.h"
#include "app/voiceengine/profile/policy_refresh_fakes.h"
#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/resolver/private_files_test_support.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

using vetest::RuntimeFixture;
using vetest::Watcher;

engine::BindingDef Key(std::string key) { return {.Type = "keyboard", .Key = std::move(key)}; }
engine::BindingDef VJoyButton(int64_t device, int64_t button) {
  return {.Type = "vjoy", .Button = button, .DeviceID = device};
}

// "flight" maps game device 1 to output device 2 (hidden) and binds a vJoy button and a key;
// "ground" drives device 3 directly and binds one key.
struct ProfileRuntimeTest : ::testing::Test {
  RuntimeFixture f;

  void SetUp() override {
    Profile flight{.ID = "flight", .Name = "Flight", .Game = "Elite", .VoiceID = tts::kDefaultVoiceID};
    flight.VjoyMappings = {{.GameDeviceID = 1, .OmbrelDeviceID = 2, .Mode = "", .HidHide = true}};
    flight.PttEnabled = true;
    flight.PttBinding = "F9";
    flight.Sequences = {{.ID = "s1", .Name = "Launch", .TriggerPhrase = "launch", .Source = "", .Enabled = true},
                        {.ID = "s2", .Name = "Learned", .TriggerPhrase = "dock", .Source = "learned", .Enabled = true}};
    f.Add(flight);
    f.bindings->active["flight"] = {{"boost", VJoyButton(1, 3)}, {"gear", Key("G")}};

    Profile ground{.ID = "ground", .Name = "Ground", .VoiceID = OtherVoice()};
    ground.VjoyMappings = {{.GameDeviceID = 3, .OmbrelDeviceID = 0, .Mode = "direct", .HidHide = false}};
    f.Add(ground);
    f.bindings->active["ground"] = {{"jump", Key("SPACE")}, {"fire", VJoyButton(3, 1)}};

    f.watchers->byProfile["flight"] = {Watcher("w-flight", true), Watcher("w-off", false)};
    f.watchers->byProfile["ground"] = {Watcher("w-ground", true)};
  }

  static std::string OtherVoice() {
    for (const tts::Voice& v : tts::BuiltInVoices()) {
      if (v.ID != tts::kDefaultVoiceID && v.Engine == "piper") return v.ID;
    }
    return "sapi-default";
  }
};

TEST_F(ProfileRuntimeTest, AppliedProfilePublishesOnlyWhatCanRunNow) {
  f.vjoy->refused = {2};  // the mapped output device is taken by another program
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));

  const auto c = f.Published();
  EXPECT_EQ(c.profileID, "flight");
  EXPECT_EQ(c.profileName, "Flight");
  // The vJoy button routes to device 2, which cannot be acquired: only the key is executable.
  EXPECT_EQ(c.bindingDefs.size(), 1u);
  EXPECT_TRUE(c.bindingDefs.contains("gear"));
  EXPECT_FALSE(c.bindingDefCandidates.contains("boost"));
  EXPECT_EQ(c.vjoyMappings, (std::map<uint64_t, uint64_t>{{1, 2}}));
  // Stored timings of zero are the defaults.
  EXPECT_EQ(c.timings.InstantPressMs, 25);
  EXPECT_EQ(c.timings.ShortPressMs, 80);
  EXPECT_EQ(c.timings.LongPressMs, 2000);
  // The learned sequence stays out while learned sequences are off.
  EXPECT_EQ(c.seqRuns.size(), 1u);
  EXPECT_TRUE(c.seqRuns.contains("s1"));

  EXPECT_EQ(f.hidhide->cloaked, (std::vector<int64_t>{2}));
  EXPECT_EQ(f.executor->mappings.size(), 1u);
  EXPECT_EQ(f.bindings->invalidated, (std::vector<std::string>{"flight"}));
  EXPECT_EQ(f.ptt->bindings.back(), "F9");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f.svc).activeVoiceID, tts::kDefaultVoiceID);
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-flight"}));
}

TEST_F(ProfileRuntimeTest, BlankIDClearsTheProfile) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  ASSERT_FALSE(f.svc.SetProfile("  "));
  const auto c = f.Published();
  EXPECT_EQ(c.profileID, "");
  EXPECT_TRUE(c.bindingDefs.empty());
  EXPECT_TRUE(c.vjoyMappings.empty());
  EXPECT_EQ(c.timings.InstantPressMs, 25);
  EXPECT_EQ(c.timings.ShortPressMs, 80);
  EXPECT_EQ(c.timings.LongPressMs, 2000);
  EXPECT_TRUE(f.vjoy->held.empty());
  EXPECT_TRUE(f.hidhide->cloaked.empty());
  EXPECT_TRUE(f.executor->mappings.empty());
  EXPECT_EQ(f.ptt->bindings.back(), "");
  EXPECT_TRUE(f.watchers->running.empty());
}

TEST_F(ProfileRuntimeTest, UnknownProfileChangesNothingAndNoPipelineOnlyStartsWatchers) {
  EXPECT_EQ(f.svc.SetProfile("nope").Message(), "profile not found: nope");
  ASSERT_FALSE(f.svc.SetProfile("ground"));  // no pipeline runs
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-ground"}));
  EXPECT_TRUE(f.vjoy->acquireCalls.empty());
  EXPECT_TRUE(f.builtVoices.empty());

  // Nor can a stopped engine take a profile it could not start on.
  f.Add(Profile{.ID = "deaf", .PttEnabled = true});
  EXPECT_EQ(f.svc.SetProfile("deaf").Message(),
            "set wake words: profile \"deaf\" has push-to-talk enabled but no push-to-talk binding");
}

TEST_F(ProfileRuntimeTest, ReapplyingTheActiveProfileKeepsItsWatchers) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  f.watchers->log.clear();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  EXPECT_EQ(f.watchers->log, (std::vector<std::string>{"start w-flight"}));
}

// Mute and "stop listening" stop the engine and with it the profile's watchers; unmute and
// "start listening" start the engine again, and the watchers with it.
TEST_F(ProfileRuntimeTest, WatchersResumeWhenTheEngineStartsAgain) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  VoiceEngineServiceTestPeer::wiring(f.svc).startSequence = [this](VoiceEngineService& s, bool, const std::string&) {
    f.pipeline = engine::NewPipeline(nullptr, nullptr, nullptr, f.kws, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    VoiceEngineServiceTestPeer::setPipelineLocked(s, f.pipeline);  // the service lock is held here
    return s.profiles().applyProfileToPipelineLocked(
        VoiceEngineServiceTestPeer::wiring(s).profileService->GetProfile("flight"));
  };
  ASSERT_FALSE(f.svc.Mute());
  EXPECT_TRUE(f.watchers->running.empty());
  ASSERT_FALSE(f.svc.Unmute());
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-flight"}));
}

// A configuration change made while the apply runs (here a sequence-runner installation)
// makes its publication stale: the running profile keeps everything it had.
TEST_F(ProfileRuntimeTest, RefusedPublicationLeavesTheRunningProfileInForce) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  const auto before = f.Published();
  const std::set<uint64_t> heldBefore = f.vjoy->held;
  const int executorCalls = f.executor->calls;
  f.bindings->onActiveBindings = [&](const std::string& id) {
    if (id == "ground") f.pipeline->SetSequenceRunner(nullptr);
  };

  const base::Error err = f.svc.SetProfile("ground");
  ASSERT_TRUE(err);
  // The change also makes the abort's token stale, hence the longer form.
  EXPECT_EQ(err.Message(), "publish profile configuration: profile configuration transition became stale");
  EXPECT_FALSE(f.pipeline->ProfileConfigurationTransitionActive());

  const auto after = f.Published();
  EXPECT_EQ(after.profileID, "flight");
  EXPECT_EQ(after.bindingDefs.size(), before.bindingDefs.size());
  EXPECT_EQ(after.vjoyMappings, before.vjoyMappings);
  EXPECT_EQ(f.vjoy->held, heldBefore);
  EXPECT_EQ(f.hidhide->cloaked, (std::vector<int64_t>{2}));
  EXPECT_EQ(f.executor->calls, executorCalls);  // the new mappings never reached it
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f.svc).activeVoiceID, tts::kDefaultVoiceID);
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-flight"}));
}

// Where the index service takes the commands from the store, a switch copies no profile whole
// (a large profile's copy is its commands), neither the new one nor, to put it back, the one in
// force, nor does the index refresh that follows; a refused switch still puts that one's
// commands back in the resolver.
TEST_F(ProfileRuntimeTest, ASwitchCopiesNoCommandsWhereTheIndexServiceReadsThemAndARefusalPutsThemBack) {
  auto account = std::make_shared<testing::FakeCommandAccount>();
  auto commands = std::make_shared<testing::FakeProfiles>();
  account->SignIn("u1", "", "t1");
  commands->Save({"flight", "Flight", {testing::Manual("f", "fire missiles")}, {}}, false);
  commands->Save({"ground", "Ground", {testing::Manual("j", "jump now")}, {}}, false);
  VoiceEngineServiceTestPeer::wiring(f.svc).manualIndexService =
      std::make_shared<ManualCommandIndexService>(account, commands, nullptr);
  const std::shared_ptr<resolver::FastTrackResolver> r = resolver::NewFastTrackResolver(nullptr, nullptr, nullptr);
  VoiceEngineServiceTestPeer::runtime(f.svc).resolver = r;
  f.Run();
  const auto matches = [&](const std::string& phrase, const std::string& profile) {
    return r->ResolveExactManual(phrase, profile, "").Matched;
  };

  ASSERT_FALSE(f.svc.SetProfile("flight"));
  EXPECT_TRUE(matches("fire missiles", "flight"));
  ASSERT_FALSE(f.svc.SetProfile("ground"));
  EXPECT_TRUE(matches("jump now", "ground"));
  // The refresh after a build that gave no index (as past the index's size) has nothing to
  // install, and copies nothing to find that out.
  f.svc.profiles().refreshPreparedManualIndex("ground");
  EXPECT_TRUE(matches("jump now", "ground"));
  EXPECT_EQ(f.profiles->wholeReads, 0);

  ASSERT_FALSE(f.svc.SetProfile("flight"));
  f.bindings->onActiveBindings = [&](const std::string& id) {
    if (id == "ground") f.pipeline->SetSequenceRunner(nullptr);
  };
  ASSERT_TRUE(f.svc.SetProfile("ground"));
  EXPECT_EQ(f.Published().profileID, "flight");
  EXPECT_TRUE(matches("fire missiles", "flight"));
  EXPECT_FALSE(matches("jump now", "ground"));
  EXPECT_EQ(f.hidhide->cloaked, (std::vector<int64_t>{2}));
  (void)r->Close();
}

TEST_F(ProfileRuntimeTest, FailedReconciliationStopsTheApplyBeforeAnyChange) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  f.profiles->reconcileError = base::Error::New("persist pack confirmation defaults: disk full");
  EXPECT_EQ(f.svc.SetProfile("ground").Message(), "persist pack confirmation defaults: disk full");
  EXPECT_EQ(f.Published().profileID, "flight");
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-flight"}));
}

TEST_F(ProfileRuntimeTest, AnotherProfileSwitchesTheVoiceAndDevices) {
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  ASSERT_FALSE(f.svc.SetProfile("ground"));
  EXPECT_EQ(f.Published().profileID, "ground");
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f.svc).activeVoiceID, OtherVoice());
  EXPECT_EQ(f.vjoy->held, (std::set<uint64_t>{3}));
  EXPECT_TRUE(f.hidhide->cloaked.empty());
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-ground"}));
}

TEST_F(ProfileRuntimeTest, UnknownVoiceSpeaksWithTheLocalFallback) {
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[1].VoiceID = "no-such-voice";
  }
  const std::optional<tts::Voice> fallback = localFallbackVoice();
  ASSERT_TRUE(fallback);
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("ground"));
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f.svc).activeVoiceID, fallback->ID);
  EXPECT_EQ(f.builtVoices, (std::vector<std::string>{fallback->ID}));
}

// The spotter hears the applied profile's wake word beside the system's, push-to-talk replaces
// it, and a clear leaves only the system's; no word of a previous profile stays behind.
TEST_F(ProfileRuntimeTest, WakeWordsFollowTheAppliedProfile) {
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[0].PttReleaseDelay = 300;
    f.profiles->profiles[1].WakeWord = " Hey Rover ";
    f.profiles->profiles[1].PttReleaseDelay = -50;
  }
  Profile deaf{.ID = "deaf", .Name = "Deaf"};
  deaf.WakeWord = "Listen";
  deaf.PttEnabled = true;  // but no key bound
  f.Add(deaf);
  f.Run();
  using Words = std::pair<std::string, std::string>;
  engine::PipelineTestPeer peer(*f.pipeline);

  ASSERT_FALSE(f.svc.SetProfile("ground"));
  EXPECT_EQ(f.kws->keywords(), (Words{"Ombrel System", "Hey Rover"}));
  auto gate = peer.Listening();
  EXPECT_EQ(gate.profileWakeWord, "Hey Rover");
  EXPECT_TRUE(gate.kwsActive);
  EXPECT_FALSE(gate.profilePTT);
  EXPECT_EQ(gate.profileReleaseDelay, std::chrono::milliseconds(0));

  ASSERT_FALSE(f.svc.SetProfile("flight"));  // push-to-talk on F9
  EXPECT_EQ(f.kws->keywords(), (Words{"Ombrel System", ""}));
  gate = peer.Listening();
  EXPECT_TRUE(gate.profilePTT);
  EXPECT_EQ(gate.profileReleaseDelay, std::chrono::milliseconds(300));

  ASSERT_FALSE(f.svc.SetProfile("ground"));
  // Refused with the start's own error, before anything changed: the engine could not start
  // again on this profile.
  EXPECT_EQ(f.svc.SetProfile("deaf").Message(),
            "set wake words: profile \"deaf\" has push-to-talk enabled but no push-to-talk binding");
  EXPECT_EQ(f.pipeline->GetState().ActiveProfileID, "ground");
  EXPECT_EQ(f.kws->keywords(), (Words{"Ombrel System", "Hey Rover"}));
  EXPECT_EQ(peer.Listening().profileWakeWord, "Hey Rover");
  EXPECT_EQ(f.watchers->running, (std::set<std::string>{"w-ground"}));

  ASSERT_FALSE(f.svc.SetProfile("ground"));
  ASSERT_FALSE(f.svc.SetProfile(" "));
  EXPECT_EQ(f.kws->keywords(), (Words{"Ombrel System", ""}));
  gate = peer.Listening();
  EXPECT_EQ(gate.systemWakeWord, "Ombrel System");
  EXPECT_FALSE(gate.profilePTT);
  EXPECT_EQ(gate.profileReleaseDelay, std::chrono::milliseconds(200));
}

// Only a profile that asks for generated fillers gets a prefetch, for its own IDs, on a task of
// its own that the apply does not wait for.
TEST_F(ProfileRuntimeTest, AppliedProfileStartsTheFillerPrefetchWithoutWaitingForIt) {
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[1].DynamicWaitingResponses = true;
    f.profiles->profiles[1].PersonalityID = " pirate ";
  }
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::vector<std::string>> calls;
  std::thread::id prefetchThread;
  VoiceEngineServiceTestPeer::thinkingFillerPrefetch(f.svc) = [&](const std::string& id, const std::string& game,
                                                                  const std::string& personality) {
    std::unique_lock lk(m);
    calls.push_back({id, game, personality});
    prefetchThread = std::this_thread::get_id();
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
  };
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));  // no generated fillers: nothing to fetch
  ASSERT_FALSE(f.svc.SetProfile("ground"));  // returns while the prefetch is held
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"ground", "profile:ground", "pirate"}}));
    EXPECT_NE(prefetchThread, std::this_thread::get_id());
    release = true;
  }
  cv.notify_all();
  f.svc.waitForTasks();
  EXPECT_EQ(calls.size(), 1u);
}

// An apply queues the profile's policy refresh and returns: the fetch runs on the refresh's own
// task with the account's token, a fresh stored snapshot is in force before the gateway
// answers (without its lookup capability), and the answer is installed and stored. A clear
// ends the refresh and leaves no policy.
TEST(ProfilePolicyRefreshTest, ApplyQueuesTheRefreshAndReturns) {
  vetest::PolicyRuntime f;
  f.Add({.ID = "flight", .Name = "Flight"});
  resolver::ScopedCacheFilesOptions files;
  files.rootDir = f.dir.path() / "cache";
  files.deviceProvider = std::make_shared<resolver::testing::FixedDeviceID>("machine-1");
  files.protector = std::make_shared<platform::DataProtector>(f.dir.path() / "protect");
  auto store = std::make_shared<resolver::PolicySnapshotStore>(std::make_shared<resolver::scopedCacheFiles>(files));
  VoiceEngineServiceTestPeer::policySnapshotStore(f.svc) = store;

  const gateway::ResolvePolicyRequest want = vetest::PolicyRuntime::EnglishRequest("flight");
  const std::string key =
      resolver::PolicySnapshotKey(want.CacheIdentity(), want.SpeechLocale, want.ResponseLocale, want.InputContextID);
  const resolver::CacheOwnerScope owner{"u1", "flight"};
  gateway::ResolvePolicySnapshot stored = vetest::PolicyFor(want, '9', 5 * 60 * 1000);
  stored.LookupCapability = gateway::ResolveLookupCapability{1, "lookup-v1", true};
  const auto fourMinutesAgo = std::chrono::system_clock::now() - std::chrono::minutes(4);
  const base::Error saved = store->Save(owner, key, stored, base::Time::FromTimePoint(fourMinutesAgo));
  ASSERT_FALSE(saved) << saved.Message();

  f.gateway->open = false;
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  ASSERT_EQ(f.gateway->WaitCalls(1), 1u);
  const vetest::PolicyGateway::Call call = f.gateway->Calls()[0];
  EXPECT_NE(call.thread, std::this_thread::get_id());
  EXPECT_EQ(call.token, "tok-1");
  EXPECT_EQ(call.request.GameID, want.GameID);
  EXPECT_EQ(call.request.SpeechLocale, "en-US");
  EXPECT_EQ(call.request.ResponseLocale, "en-US");
  EXPECT_EQ(call.request.InputContextID, vetest::kEnglishProcessorC);
  EXPECT_EQ(f.Policy().InputPolicyID, vetest::PolicyID('9'));
  EXPECT_FALSE(f.Policy().LookupCapability);

  f.gateway->Open();
  ASSERT_TRUE(f.WaitPolicy(vetest::PolicyID('a')));
  EXPECT_EQ(store->Load(owner, key).value()->Snapshot.InputPolicyID, vetest::PolicyID('a'));

  ASSERT_FALSE(f.svc.SetProfile(" "));
  EXPECT_EQ(f.Policy().InputPolicyID, "");
  f.svc.waitForTasks();  // the refresh ended with the clear
  EXPECT_EQ(f.Policy().InputPolicyID, "");
}

struct FakeMutations final : engineProfileMutations {
  base::Error mutateProfileRuntimeAware(const std::string& id, const std::function<base::Error()>& m) override {
    profiles.push_back(id);
    return m();
  }
  std::vector<std::string> profiles;
};

TEST_F(ProfileRuntimeTest, BindingSetSwitchMatchesByNameAndSpeaks) {
  {
    std::lock_guard lk(f.profiles->mu);
    f.profiles->profiles[0].BindingSets = {{.ID = "set-nav", .Name = "Navigation"}, {.ID = "set-c", .Name = " Combat "}};
  }
  EXPECT_EQ(f.svc.profiles().switchBindingSetByName("flight", "combat").error().Message(),
            "profile transition coordinator unavailable");
  auto mutations = std::make_shared<FakeMutations>();
  VoiceEngineServiceTestPeer::profileMutations(f.svc) = mutations;

  auto matched = f.svc.profiles().switchBindingSetByName(" flight ", "  COMBAT ");
  ASSERT_TRUE(matched) << matched.error().Message();
  EXPECT_EQ(*matched, "Combat");
  EXPECT_EQ(mutations->profiles, (std::vector<std::string>{"flight"}));
  EXPECT_EQ(f.profiles->GetProfile("flight")->ActiveBindingSetID, "set-c");
  const auto spoken = f.shell.Payloads("tts");
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0], (nlohmann::json{{"phrase", "Switched to Combat bindings"}}));

  struct Case {
    std::string profile, set, error;
  };
  for (const Case& c : std::vector<Case>{{" ", "Combat", "profile id required"},
                                         {"flight", " ", "binding set name required"},
                                         {"gone", "Combat", "profile not found: gone"},
                                         {"flight", " Landing ", "binding set not found: Landing"}}) {
    auto r = f.svc.profiles().switchBindingSetByName(c.profile, c.set);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
  }
  EXPECT_EQ(f.shell.Payloads("tts").size(), 1u);
}

TEST_F(ProfileRuntimeTest, ActiveLookupFollowsThePipelineProfileOnly) {
  f.profiles->activeID = "ground";
  EXPECT_EQ(f.svc.findProfileByIDOrActive("")->ID, "ground");
  f.Run();
  ASSERT_FALSE(f.svc.SetProfile("flight"));
  EXPECT_EQ(f.svc.findProfileByIDOrActive("")->ID, "flight");
  f.profiles->hiddenIDs = {"flight"};  // no longer readable
  EXPECT_FALSE(f.svc.findProfileByIDOrActive(""));
  EXPECT_EQ(f.svc.findProfileByIDOrActive("ground")->ID, "ground");
}

TEST_F(ProfileRuntimeTest, ProfileVoiceFollowsFeedbackMode) {
  struct Case {
    std::string feedback, voice, want;
  };
  for (const Case& c : std::vector<Case>{{" TONE ", "x", "tone-only"},
                                         {"silent", "x", "silent"},
                                         {"spoken", " my-voice ", "my-voice"},
                                         {"", " ", tts::kDefaultVoiceID}}) {
    {
      std::lock_guard lk(f.profiles->mu);
      f.profiles->profiles[1].FeedbackMode = c.feedback;
      f.profiles->profiles[1].VoiceID = c.voice;
    }
    EXPECT_EQ(f.svc.profiles().getProfileVoiceID("ground"), c.want) << c.feedback;
  }
  EXPECT_EQ(f.svc.profiles().getProfileVoiceID("nobody"), tts::kDefaultVoiceID);
}

}  // namespace
}  // namespace ombrel::app
