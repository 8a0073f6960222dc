// The wiring setters and the callbacks they hand to the other services.
#include <gtest/gtest.h>

#include <future>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/executor/composite_executor.h"
#include "engine/fakes/pipeline_fixture.h"
#include "engine/sequence/executor.h"
#include "base/errors/log.h"

namespace ombrel::app {
namespace {

using vetest::FakeProfiles;

struct FakeCache final : engineCacheService {
  void SetGuidedCommandDisarmer(std::function<void(const std::string&)> d) override { disarm = std::move(d); }
  std::function<void(const std::string&)> disarm;
};

struct FakeActionLog final : engineActionLog {
  void setProfileContextProvider(ProfileContextProvider p) override { profile = std::move(p); }
  void setGameContextProvider(GameContextProvider p) override { game = std::move(p); }
  void SetWatcherCounts(int64_t a, int64_t m) override { counts.emplace_back(a, m); }
  ProfileContextProvider profile;
  GameContextProvider game;
  std::vector<std::pair<int64_t, int64_t>> counts;
};

struct FakeCorrection final : engineCorrectionService {
  void setSpeechLocaleProvider(std::function<std::string()> p) override { locale = std::move(p); }
  void setCorrectionPolicyProvider(PolicyProvider p) override { policy = std::move(p); }
  void setCorrectionPolicyMutationGate(PolicyMutationGate g) override { gate = std::move(g); }
  std::function<std::string()> locale;
  PolicyProvider policy;
  PolicyMutationGate gate;
};

struct FakeVision final : engineVisionDesktopService {
  void setWatcherEngine(std::shared_ptr<engine::VisionService> e) override { engine = std::move(e); }
  void setFocusCaptureRefresh(std::function<void()> r) override { refresh = std::move(r); }
  std::shared_ptr<engine::VisionService> engine;
  std::function<void()> refresh;
};

std::shared_ptr<FakeProfiles> Profiles() {
  auto p = std::make_shared<FakeProfiles>();
  p->profiles.push_back({.ID = "p1", .Name = "Flight", .Game = "Game", .ActiveBindingSetID = "set-a", .GameID = "g1"});
  p->profiles.push_back({.ID = "p2", .Name = "Theirs", .Game = "Other", .GameID = "g2"});
  p->hiddenIDs = {"p2"};
  p->activeID = "p1";
  return p;
}

TEST(ServiceWiringTest, NoneStoresNoneAndInstallsNothing) {
  VoiceEngineService svc;
  auto cache = std::make_shared<FakeCache>();
  svc.SetCacheService(cache);
  EXPECT_EQ(VoiceEngineServiceTestPeer::wiring(svc).cacheService, cache);
  EXPECT_TRUE(cache->disarm);
  svc.SetCacheService(nullptr);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::wiring(svc).cacheService);
  svc.SetActionLogService(nullptr);
  svc.SetCorrectionService(nullptr);
  svc.SetVisionService(nullptr);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::wiring(svc).actionLog);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::wiring(svc).correction);
  EXPECT_FALSE(VoiceEngineServiceTestPeer::wiring(svc).visionDesktopService);
}

// The cache's disarmer ends the armed guided command of the published pipeline, and only
// of that one, with the service's lock released.
TEST(ServiceWiringTest, TheDisarmerReachesOnlyARunningPipeline) {
  engine::testing::PipelineParts parts;  // outlives the service, which stops its pipeline
  VoiceEngineService svc;
  auto cache = std::make_shared<FakeCache>();
  svc.SetCacheService(cache);
  ASSERT_TRUE(cache->disarm);
  std::shared_ptr<engine::Pipeline> p = parts.Build();
  ASSERT_FALSE(p->Start());
  ASSERT_FALSE(p->ArmGuidedCommand("starter-1", "lower the gear", "jump"));
  const auto stages = [&] {
    std::vector<std::string> out;
    for (const auto& e : parts.events.Payloads("ombrel:guided-command")) {
      out.push_back(e.value("stage", "") + " " + e.value("recoveryReason", ""));
    }
    return out;
  };
  cache->disarm("unknown_authority");  // no pipeline published: this one is not reached
  EXPECT_EQ(stages(), std::vector<std::string>{"ready "});
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(svc, p);
  }
  parts.events.Clear();
  cache->disarm("unknown_authority");
  EXPECT_EQ(stages(), std::vector<std::string>{"failed unknown_authority"});
  std::unique_lock lk(VoiceEngineServiceTestPeer::runtime(svc).mu, std::try_to_lock);
  EXPECT_TRUE(lk.owns_lock()) << "mu is free again";
}

// A key press stuck in the input layer holds the stopped pipeline's destruction, never the
// service: Stop returns, and the calls that need the service's lock go on.
TEST(ServiceWiringTest, StopReleasesAStoppedPipelineOffTheLock) {
  engine::testing::PipelineParts parts;
  auto stuck = std::make_shared<engine::testing::StuckInjector>();
  parts.injector = stuck;
  std::shared_ptr<engine::Pipeline> p = parts.Build();
  engine::PipelineTestPeer peer(*p);
  p->SetSequenceRunner(sequence::NewExecutor(
      std::make_shared<executor::CompositeExecutor>(stuck, nullptr, nullptr), nullptr,
      p->SequenceConfirmCh(), nullptr, {}, {}, parts.clock));
  peer.AddSequence("gear", engine::SequenceRun{"Gear", {engine::SequenceRunStep{"command", "", {"G"}, 0, "", 0}}, {}});
  ASSERT_FALSE(p->Start());
  ASSERT_TRUE(peer.DispatchSequence("gear"));
  ASSERT_TRUE(stuck->WaitStuck());
  auto svc = std::make_unique<VoiceEngineService>();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(*svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(*svc, p);
  }
  p.reset();  // the service holds the last reference
  auto stop = std::async(std::launch::async, [&] {
    base::Error err = svc->Stop();
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(*svc).mu);  // and the lock is free for the next call
    return err;
  });
  const bool returned = stop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stuck->Release();  // a broken stop ends too, so the failure is reported rather than hung
  EXPECT_TRUE(returned) << "the service's Stop waited for the stuck key press";
  EXPECT_FALSE(stop.get());
  EXPECT_EQ(svc->GetState().State, engine::EngineState::kIdle);
  svc.reset();  // joins the release of the pipeline, which ends once the press returned
  EXPECT_EQ(stuck->Inputs(), std::vector<std::string>{"G"});
}

TEST(ServiceWiringTest, TheActionLogsProfileAndGameContext) {
  VoiceEngineService svc;
  auto log = std::make_shared<FakeActionLog>();
  svc.SetActionLogService(log);
  ASSERT_TRUE(log->profile && log->game);
  EXPECT_EQ(log->profile(), std::make_tuple(std::string(), std::string(), std::string()));
  EXPECT_EQ(log->game("p1"), std::make_pair(std::string(), std::string()));  // no profile service
  VoiceEngineServiceTestPeer::wiring(svc).profileService = Profiles();
  EXPECT_EQ(log->profile(), std::make_tuple(std::string("p1"), std::string("Flight"), std::string("set-a")));
  EXPECT_EQ(log->game("p1"), std::make_pair(std::string("g1"), std::string("Game")));
  EXPECT_EQ(log->game("p2"), std::make_pair(std::string(), std::string()));  // another account's
  EXPECT_EQ(log->game(""), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(log->game("P1"), std::make_pair(std::string(), std::string()));
}

TEST(ServiceWiringTest, CorrectionsWithTheEngineStopped) {
  VoiceEngineService svc;
  auto correction = std::make_shared<FakeCorrection>();
  svc.SetCorrectionService(correction);
  ASSERT_TRUE(correction->locale && correction->policy && correction->gate);
  EXPECT_EQ(correction->locale(), "en-US");
  EXPECT_EQ(correction->policy(), std::make_pair(std::string(), std::string()));
  bool ran = false;
  EXPECT_FALSE(correction->gate("ctx", "policy", [&] { ran = true; }));
  EXPECT_FALSE(ran);
  // A running pipeline without a policy refuses as well.
  std::shared_ptr<engine::Pipeline> p =
      engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(svc, p);
  }
  EXPECT_FALSE(correction->gate("ctx", "policy", [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ServiceWiringTest, TheSpeechLocaleFollowsTheSettings) {
  ombrel::testing::TempDir dir;
  VoiceEngineService svc;
  auto settings = std::make_shared<SettingsService>();
  settings->startup(base::Context::Background(), dir.path());
  Settings next = settings->GetSettings();
  next.Engine.Language = "de";
  ASSERT_FALSE(settings->UpdateSettings(next));
  VoiceEngineServiceTestPeer::wiring(svc).settingsService = settings;
  EXPECT_EQ(svc.selectedSpeechLocale(), "de-DE");
}

TEST(ServiceWiringTest, TheVisionServiceSharesTheWatcherEngineAndRefreshes) {
  vetest::ServiceFixture f;
  auto vision = std::make_shared<FakeVision>();
  auto log = std::make_shared<FakeActionLog>();
  f.svc.SetVisionService(vision);
  f.svc.SetActionLogService(log);
  ASSERT_TRUE(vision->refresh);
  int applied = 0;
  VoiceEngineServiceTestPeer::wiring(f.svc).profileService = Profiles();
  VoiceEngineServiceTestPeer::focusCaptureSeam(f.svc) = [&](const std::optional<Profile>& p) {
    EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(f.svc).mu.try_lock());  // held by the refresh
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ID, "p1");
    ++applied;
  };
  vision->refresh();
  EXPECT_EQ(applied, 1);

  struct Watchers final : engine::VisionService {
    base::Error DeleteWatcher(const std::string&) override { return {}; }
    engine::VisionState GetState() override { return {.ActiveWatcherCount = 1, .TotalWatcherCount = 3}; }
    base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string&) override {
      return std::vector<engine::WatcherConfig>{};
    }
    base::Error StartWatcher(const std::string&) override { return {}; }
    base::Error StopWatcher(const std::string&) override { return {}; }
    base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig&, const std::string&) override {
      return engine::WatcherTestResult{};
    }
  };
  VoiceEngineServiceTestPeer::wiring(f.svc).newWatcherEngine = [](VoiceEngineService&) { return std::make_shared<Watchers>(); };
  base::LogSink previous = base::SetOutSink([](std::string_view) {});
  ASSERT_FALSE(f.svc.startup(&f.shell));
  base::SetOutSink(previous);
  EXPECT_EQ(vision->engine, VoiceEngineServiceTestPeer::resources(f.svc).watcherEngine);
  ASSERT_TRUE(f.shell.handlers.contains("ombrel:watcher-state-changed"));
  f.shell.handlers["ombrel:watcher-state-changed"](nullptr);
  EXPECT_EQ(log->counts, (std::vector<std::pair<int64_t, int64_t>>{{3, 1}, {3, 1}}));
}

}  // namespace
}  // namespace ombrel::app
