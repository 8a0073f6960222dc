// The screen watchers' actions: alerts, the approved commands, the binding-set and profile
// switches, and a switch that must not hold up a watcher its lock holder is stopping.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "app/voiceengine/profile/profile_runtime_fakes.h"
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {

engine::WatcherConfig Watcher(std::string kind, std::string speech = "none") {
  engine::WatcherConfig w;
  w.ID = "w1";
  w.Name = "Low health";
  w.ProfileID = "p1";
  w.Result.Kind = std::move(kind);
  w.Result.SpeechMode = std::move(speech);
  return w;
}

class FakeCoordinator final : public watcherProfileCoordinator {
 public:
  std::vector<Profile> visibleProfiles() override { return profiles; }
  std::optional<std::vector<std::pair<std::string, std::string>>> bindingSets(const std::string& id) override {
    auto it = sets.find(id);
    if (it == sets.end()) return std::nullopt;
    return it->second;
  }
  base::Error activateProfile(const std::string& id) override {
    activated.push_back(id);
    return {};
  }
  base::Error setActiveBindingSet(const std::string& profileID, const std::string& setID) override {
    std::lock_guard lk(transitionMu);  // as App's profile-transition lock
    switched.push_back(profileID + "/" + setID);
    return {};
  }
  std::vector<Profile> profiles;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> sets;
  std::vector<std::string> activated, switched;
  std::mutex transitionMu;
};

class WatcherActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VoiceEngineServiceTestPeer::resources(f_.svc).shell.Attach(&f_.shell);
    VoiceEngineServiceTestPeer::wiring(f_.svc).profileService = profiles_;
    VoiceEngineServiceTestPeer::profileCoordinator(f_.svc) = coordinator_;
    VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = vetest::PublishBare;
    coordinator_->profiles = {{.ID = "racing", .Name = "Other"}, {.ID = "p1", .Name = "Racing"},
                              {.ID = "p3", .Name = " Flight "}};
    coordinator_->sets["p1"] = {{"a", "Default"}, {" b ", " Combat "}};
  }
  std::shared_ptr<vetest::FakeProfiles> profiles_ = std::make_shared<vetest::FakeProfiles>();
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>();
  vetest::ServiceFixture f_;
};

TEST_F(WatcherActionsTest, AlertSurvivesAFailingToast) {
  std::vector<std::string> notified, log;
  VoiceEngineServiceTestPeer::watcherAlertNotifier(f_.svc) = [&](const std::string& m) {
    notified.push_back(m);
    return base::Error::New("no session bus");
  };
  base::LogSink previous = base::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  base::Error err = f_.svc.profiles().executeWatcherTriggerAction("  HP 10%  ", Watcher("alert"));
  base::SetLogSink(previous);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(notified, (std::vector<std::string>{"HP 10%"}));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("watcher w1 Windows notification failed: no session bus"), std::string::npos);
}

// The watcher engine built at start-up gets the service's action executor: a trigger it fires
// runs the watcher's action here.
TEST_F(WatcherActionsTest, AFiredTriggerRunsTheWatchersActionThroughTheService) {
  auto watchers = std::make_shared<vetest::FakeWatchers>();
  VoiceEngineServiceTestPeer::wiring(f_.svc).newWatcherEngine = [watchers](VoiceEngineService&) { return watchers; };
  std::vector<std::string> notified;
  VoiceEngineServiceTestPeer::watcherAlertNotifier(f_.svc) = [&](const std::string& m) {
    notified.push_back(m);
    return base::Error();
  };
  ASSERT_FALSE(f_.svc.startup(&f_.shell));
  ASSERT_TRUE(watchers->executor);

  EXPECT_FALSE(watchers->Fire(" Shields down ", Watcher("alert")));
  EXPECT_EQ(notified, (std::vector<std::string>{"Shields down"}));
  engine::WatcherConfig open = Watcher("system_command");
  open.Result.SystemCommand = "open_settings";
  EXPECT_FALSE(watchers->Fire("menu seen", open));
  EXPECT_EQ(f_.shell.Payloads("ombrel:navigate"), (std::vector<nlohmann::json>{{{"page", "settings"}}}));
  // The executor's error is what fails the watcher's cycle.
  EXPECT_EQ(watchers->Fire("x", Watcher("explode")).Message(), "watcher result is invalid: explode");
}

TEST_F(WatcherActionsTest, AlertMessageFallsBack) {
  engine::WatcherConfig w = Watcher("alert");
  w.Result.FixedText = " Drink! ";
  EXPECT_EQ(VoiceEngineServiceTestPeer::watcherAlertMessage("  ", w), "Drink!");
  w.Result.FixedText = "";
  EXPECT_EQ(VoiceEngineServiceTestPeer::watcherAlertMessage("  ", w), "Low health triggered");
  w.Name = " ";
  EXPECT_EQ(VoiceEngineServiceTestPeer::watcherAlertMessage("", w), "Watcher triggered");
  // "ai_result" with a blank result says nothing and succeeds.
  EXPECT_FALSE(VoiceEngineServiceTestPeer::speakWatcherAlert(f_.svc, "  ", Watcher("alert", "ai_result")));
  EXPECT_EQ(VoiceEngineServiceTestPeer::speakWatcherAlert(f_.svc, "x", Watcher("alert", "shout")).Message(),
            "watcher speech mode is invalid: shout");
  EXPECT_EQ(f_.svc.profiles().executeWatcherTriggerAction("x", Watcher("explode")).Message(),
            "watcher result is invalid: explode");
}

TEST_F(WatcherActionsTest, SpokenAlertWithoutEngineUsesTheActiveEngine) {
  auto engine = std::make_shared<vetest::FakeSpeechEngine>();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setActiveTTSLocked(engine, "sapi-default");
  }
  ASSERT_FALSE(f_.svc.profiles().executeWatcherTriggerAction(" detected ", Watcher("alert", "detected_text")));
  EXPECT_EQ(engine->Spoken(), (std::vector<std::string>{"detected"}));
}

TEST_F(WatcherActionsTest, OnlyApprovedExactCommands) {
  const std::string refused = "watchers can only execute an approved exact Ombrel system command identifier";
  EXPECT_EQ(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "TOGGLE_MUTE").Message(), refused);
  EXPECT_EQ(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "rm -rf").Message(), refused);
  EXPECT_EQ(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "  ").Message(), "watcher Ombrel command is required");
  EXPECT_FALSE(f_.svc.IsMuted());

  ASSERT_FALSE(f_.svc.Start());
  ASSERT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "  toggle_mute "));
  f_.svc.waitForTasks();
  EXPECT_TRUE(f_.svc.IsMuted());
  EXPECT_FALSE(f_.svc.profiles().currentPipeline());
  ASSERT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "start_listening"));
  f_.svc.waitForTasks();
  EXPECT_FALSE(f_.svc.IsMuted());
  EXPECT_TRUE(f_.svc.profiles().currentPipeline());

  ASSERT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "cancel_action"));
  ASSERT_FALSE(f_.svc.Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "cancel_action"));  // stopped: nothing to do
  EXPECT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "hide_app"));       // no App: nothing
  ASSERT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "open_settings"));
  ASSERT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "toggle_ingame"));
  auto nav = f_.shell.Payloads("ombrel:navigate");
  ASSERT_EQ(nav.size(), 2u);
  EXPECT_EQ(nav[0], (nlohmann::json{{"page", "settings"}}));
  EXPECT_EQ(nav[1], (nlohmann::json{{"page", "ingame"}}));
}

TEST_F(WatcherActionsTest, BindingSetSwitch) {
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, " ", "a").error().Message(), "profile id required");
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p1", "").error().Message(), "binding set id required");
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p9", "a").error().Message(), "profile not found: p9");
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p1", "zz").error().Message(), "binding set not found: zz");
  engine::WatcherConfig w = Watcher("switch_binding_set");
  w.Result.BindingSetID = "b";
  ASSERT_FALSE(f_.svc.profiles().executeWatcherTriggerAction("x", w));
  f_.svc.waitForTasks();
  EXPECT_EQ(coordinator_->switched, (std::vector<std::string>{"p1/ b "}));
  EXPECT_EQ(*VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p1", "b"), "Combat");
  f_.svc.waitForTasks();

  VoiceEngineServiceTestPeer::profileCoordinator(f_.svc) = nullptr;
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p1", "b").error().Message(),
            "profile transition coordinator unavailable");
  VoiceEngineServiceTestPeer::wiring(f_.svc).profileService = nullptr;
  EXPECT_EQ(VoiceEngineServiceTestPeer::switchBindingSetByID(f_.svc, "p1", "b").error().Message(), "profile service unavailable");
}

// The lock holder stops the watcher and waits for its task while the watcher's action wants
// the same lock: the action must not hold the watcher's task.
TEST_F(WatcherActionsTest, SwitchDoesNotHoldTheWatcherTask) {
  engine::WatcherConfig w = Watcher("switch_binding_set");
  w.Result.BindingSetID = "a";
  std::unique_lock holder(coordinator_->transitionMu);
  std::thread watcherTask([&] { EXPECT_FALSE(f_.svc.profiles().executeWatcherTriggerAction("x", w)); });
  watcherTask.join();  // with the lock held
  holder.unlock();
  f_.svc.waitForTasks();
  EXPECT_EQ(coordinator_->switched, (std::vector<std::string>{"p1/a"}));
}

// A start or stop holds the service's lock while it stops the profile's watchers and joins
// their tasks: an action that reaches the running engine must not wait for that lock.
TEST_F(WatcherActionsTest, ActionsReachTheRunningEngineWithoutTheServiceLock) {
  ASSERT_FALSE(f_.svc.Start());
  engine::WatcherConfig alert = Watcher("alert", "fixed");
  alert.Result.FixedText = "shields low";
  std::unique_lock holder(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
  auto watcherTask = std::async(std::launch::async, [&] {
    EXPECT_FALSE(VoiceEngineServiceTestPeer::executeWatcherOmbrelCommand(f_.svc, "p1", "cancel_action"));
    EXPECT_FALSE(f_.svc.profiles().executeWatcherTriggerAction("", alert));
  });
  const bool finished = watcherTask.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  holder.unlock();
  watcherTask.wait();
  EXPECT_TRUE(finished) << "the watcher's actions waited for the service lock";
}

TEST_F(WatcherActionsTest, ProfileSwitchByNameOrID) {
  EXPECT_EQ(*f_.svc.profiles().switchProfileByNameOrIDWithTrigger(" FLIGHT ", ""), " Flight ");
  // An exact ID earlier in the list wins over a later name.
  EXPECT_EQ(*f_.svc.profiles().switchProfileByNameOrIDWithTrigger("racing", "voice"), "Other");
  EXPECT_EQ(coordinator_->activated, (std::vector<std::string>{"p3", "racing"}));
  auto events = f_.shell.Payloads("ombrel:profile-auto-switch");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (nlohmann::json{{"profileId", "p3"}, {"trigger", "system_action"}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"profileId", "racing"}, {"trigger", "voice"}}));
  EXPECT_EQ(f_.svc.profiles().switchProfileByNameOrIDWithTrigger("nobody", "").error().Message(),
            "profile not found: nobody");
  EXPECT_EQ(f_.svc.profiles().switchProfileByNameOrIDWithTrigger(" ", "").error().Message(), "profile name required");
  // The system assistant's trigger reaches the same switch.
  EXPECT_EQ(*f_.svc.profiles().switchProfileByNameOrIDWithTrigger("p3", "system_action"), " Flight ");
}

}  // namespace
}  // namespace ombrel::app
