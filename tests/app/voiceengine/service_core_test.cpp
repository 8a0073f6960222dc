// The service core: start-up, start and stop, the state while idle, the published pipeline,
// and the crash report of a step that faults while the service keeps answering.
#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/voiceengine/voice_engine_harness.h"
#include "base/errors/log.h"
#include "engine/resolver/cachefile/fake_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using vetest::MilestoneLog;
using vetest::ServiceFixture;

std::shared_ptr<engine::Pipeline> IdlePipeline() {
  return engine::NewPipeline(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A start sequence that publishes an idle pipeline, as a successful start does.
base::Error PublishIdlePipeline(VoiceEngineService& s, bool, const std::string&) {
  VoiceEngineServiceTestPeer::setPipelineLocked(s, IdlePipeline());
  return {};
}

class ServiceCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.svc.setAnonymousStatistics(milestones_.Recorder());
    VoiceEngineServiceTestPeer::wiring(f_.svc).writeCrashReport = [this](crashlog::CrashReport r) -> base::Result<fs::path> {
      reports_.push_back(r);
      return crashlog::WriteReport(r, f_.dir.path() / "config");
    };
  }
  std::vector<std::string> Milestones() {
    f_.svc.waitForTasks();
    return milestones_.Names();
  }

  // Before the service: its tasks record into these until it is gone.
  MilestoneLog milestones_;
  std::vector<crashlog::CrashReport> reports_;
  ServiceFixture f_;
};

TEST_F(ServiceCoreTest, StartupReportsMissingModelsAndKeepsGoing) {
  std::vector<std::string> out;
  base::LogSink previous = base::SetOutSink([&](std::string_view line) { out.emplace_back(line); });
  base::Error err = f_.svc.startup(&f_.shell);
  base::SetOutSink(previous);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(VoiceEngineServiceTestPeer::resources(f_.svc).malgoCtx);
  ASSERT_TRUE(VoiceEngineServiceTestPeer::resources(f_.svc).modelManager);
  ASSERT_TRUE(VoiceEngineServiceTestPeer::resources(f_.svc).wakeWordCompiler);
  EXPECT_EQ(VoiceEngineServiceTestPeer::resources(f_.svc).wakeWordCompiler->ConfigDir(), f_.dir.path() / "config");
  auto status = f_.shell.Payloads("ombrel:model-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["loaded"], false);
  EXPECT_FALSE(status[0]["missing"].empty());
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("Missing models: [")) << out.back();
  EXPECT_TRUE(fs::is_directory(f_.ModelRoot() / "user" / "vad"));  // the model folders were made
  // Start-up does not start the engine.
  EXPECT_EQ(f_.svc.GetState().State, engine::EngineState::kIdle);
  EXPECT_FALSE(f_.svc.GetState().ModelsLoaded);
}

TEST_F(ServiceCoreTest, StartupFailures) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).newAudioContext = [] {
    return base::Result<std::unique_ptr<platform::AudioContext>>(base::Fail(base::Error::New("no server")));
  };
  EXPECT_EQ(f_.svc.startup(nullptr).Message(), "initialize audio context: no server");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::resources(f_.svc).modelManager);

  ServiceFixture g;
  VoiceEngineServiceTestPeer::wiring(g.svc).newModelManager = [] { return base::Result<models::ModelManager>(base::Fail(base::Error::New("no home"))); };
  EXPECT_EQ(g.svc.startup(nullptr).Message(), "create model manager: no home");
  EXPECT_TRUE(VoiceEngineServiceTestPeer::resources(g.svc).malgoCtx);  // the audio context stays
  // Without a model manager the idle state says the models are not loaded.
  EXPECT_FALSE(g.svc.GetState().ModelsLoaded);
}

TEST_F(ServiceCoreTest, IdleWithEveryModelPresentReportsModelsLoaded) {
  VoiceEngineServiceTestPeer::resources(f_.svc).modelManager = std::make_shared<models::ModelManager>(
      f_.ModelRoot(), f_.ModelRoot() / "user", [](std::string_view id) -> std::optional<models::VoiceConfig> {
        return models::VoiceConfig{.ID = std::string(id), .Engine = "sapi"};
      });
  for (int round = 0; round < 2; ++round) {
    for (const std::string& missing : VoiceEngineServiceTestPeer::resources(f_.svc).modelManager->CheckModels("")) {
      // Keyword files are named below a placeholder folder ("kws/*/...").
      fs::path p = f_.ModelRoot() / missing;
      if (missing.starts_with("kws/")) p = f_.ModelRoot() / "kws" / "tone" / p.filename();
      fs::create_directories(p.parent_path());
      ombrel::testing::WriteFile(p, "model");
    }
  }
  EXPECT_TRUE(f_.svc.GetState().ModelsLoaded) << ::testing::PrintToString(VoiceEngineServiceTestPeer::resources(f_.svc).modelManager->CheckModels(""));
}

TEST_F(ServiceCoreTest, StartPublishesThePipelineAndStopClearsIt) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = PublishIdlePipeline;
  ASSERT_FALSE(f_.svc.Start());
  std::shared_ptr<engine::Pipeline> p = f_.svc.currentPublishedPipeline();
  ASSERT_TRUE(p);
  EXPECT_EQ(VoiceEngineServiceTestPeer::runtime(f_.svc).pipeline, p);
  EXPECT_TRUE(f_.svc.GetState().ModelsLoaded);  // the pipeline's own snapshot
  // A second start is refused; ensurePipeline gives the running one.
  EXPECT_EQ(f_.svc.Start().Message(), "pipeline already running");
  auto ensured = f_.svc.ensurePipeline();
  ASSERT_TRUE(ensured);
  EXPECT_EQ(*ensured, p);
  // Each record is a task of its own: their order is not fixed.
  std::vector<std::string> recorded = Milestones();
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"listener_failed", "listener_ready", "listener_start_attempted",
                                                 "listener_start_attempted"}));
  ASSERT_FALSE(f_.svc.Stop());
  EXPECT_FALSE(f_.svc.currentPublishedPipeline());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(f_.svc).pipeline);
}

// After a stop the cache service keeps the store, not the stopped resolver and its loaded
// cache, which the next start's load would otherwise find still in memory.
TEST_F(ServiceCoreTest, StopHandsTheCacheServiceTheStoreAlone) {
  struct Cache final : engineCacheService {
    void SetGuidedCommandDisarmer(std::function<void(const std::string&)>) override {}
    void setEngineCaches(std::shared_ptr<resolver::FastTrackResolver> r, std::shared_ptr<resolver::CacheRebuilder> b,
                         std::shared_ptr<resolver::CacheStore> s) override {
      resolver = std::move(r);
      rebuilder = std::move(b);
      store = std::move(s);
    }
    std::shared_ptr<resolver::FastTrackResolver> resolver;
    std::shared_ptr<resolver::CacheRebuilder> rebuilder;
    std::shared_ptr<resolver::CacheStore> store;
  };
  auto cache = std::make_shared<Cache>();
  f_.svc.SetCacheService(cache);
  auto store = std::make_shared<resolver::FakeCacheStore>();
  std::shared_ptr<resolver::FastTrackResolver> fast = resolver::NewFastTrackResolver(store, nullptr, nullptr);
  VoiceEngineServiceTestPeer::runtime(f_.svc).resolver = fast;
  VoiceEngineServiceTestPeer::fastTrackResolver(f_.svc) = fast;
  VoiceEngineServiceTestPeer::cacheStore(f_.svc) = store;
  cache->setEngineCaches(fast, nullptr, store);
  ASSERT_FALSE(f_.svc.Stop());
  EXPECT_FALSE(cache->resolver);
  EXPECT_EQ(cache->store, store);
  EXPECT_EQ(fast.use_count(), 1);  // only this test holds the stopped resolver
}

TEST_F(ServiceCoreTest, EnsurePipelineStartsWithoutMilestones) {
  int starts = 0;
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [&](VoiceEngineService& s, bool fallback, const std::string& device) {
    ++starts;
    EXPECT_TRUE(fallback);
    EXPECT_EQ(device, "");
    return PublishIdlePipeline(s, fallback, device);
  };
  ASSERT_FALSE(f_.svc.startProfileListener());
  ASSERT_TRUE(f_.svc.ensurePipeline());
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(Milestones().empty());
}

TEST_F(ServiceCoreTest, ALeftoverResolverBlocksTheNextStart) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = PublishIdlePipeline;
  VoiceEngineServiceTestPeer::runtime(f_.svc).resolver = std::shared_ptr<engine::Resolver>(reinterpret_cast<engine::Resolver*>(8), [](engine::Resolver*) {});
  EXPECT_EQ(f_.svc.Start().Message(), "private command cache shutdown pending; retry Stop before Start");
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(f_.svc).pipeline);
  ASSERT_FALSE(f_.svc.Stop());
  EXPECT_FALSE(VoiceEngineServiceTestPeer::runtime(f_.svc).resolver);
  EXPECT_FALSE(f_.svc.Start());
}

TEST_F(ServiceCoreTest, AFaultingStepWritesItsCrashReportAndTheServiceKeepsAnswering) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [](VoiceEngineService& s, bool,
                                                                const std::string&) -> base::Error {
    TRY(s.engineStart().startProtectedStep("voice-engine-start/create-vad", [] { return base::Error(); }));
    return s.engineStart().startProtectedStep(
        "voice-engine-start/create-capture", []() -> base::Error { throw std::runtime_error("capture driver fault"); });
  };
  std::vector<std::string> log;
  base::LogSink previous = base::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_THROW(static_cast<void>(f_.svc.Start()), std::runtime_error);
  base::SetLogSink(previous);

  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].operation, "voice-engine-start/create-capture");
  EXPECT_EQ(reports_[0].fault_type, "std::runtime_error");
  EXPECT_EQ(reports_[0].fault, "capture driver fault");
  const std::string crashLog = ombrel::testing::ReadFile(f_.dir.path() / "config" / "crash.log");
  EXPECT_NE(crashLog.find("voice-engine-start/create-capture"), std::string::npos);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("[VoiceEngine] crash log written operation=\"voice-engine-start/create-capture\" path=\""),
            std::string::npos)
      << log.back();
  // mu was released: the service still answers.
  EXPECT_EQ(f_.svc.GetState().State, engine::EngineState::kIdle);
  std::vector<std::string> recorded = Milestones();
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"listener_failed", "listener_start_attempted"}));
}

TEST_F(ServiceCoreTest, AFaultOutsideAnyStepIsReportedAsTheStart) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [](VoiceEngineService&, bool, const std::string&) -> base::Error { throw 42; };
  VoiceEngineServiceTestPeer::wiring(f_.svc).writeCrashReport = [this](crashlog::CrashReport r) -> base::Result<fs::path> {
    reports_.push_back(r);
    return base::Fail(base::Error::New("disk full"));
  };
  std::vector<std::string> log;
  base::LogSink previous = base::SetLogSink([&](std::string_view line) { log.emplace_back(line); });
  EXPECT_THROW(static_cast<void>(f_.svc.ensurePipeline()), int);
  base::SetLogSink(previous);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].operation, "voice-engine-start");
  EXPECT_EQ(reports_[0].fault_type, "int");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("[VoiceEngine] crash log write failed operation=\"voice-engine-start\" err=disk full"),
            std::string::npos);
  // mu is free: the next start runs (and faults the same way).
  EXPECT_THROW(static_cast<void>(f_.svc.ensurePipeline()), int);
}

TEST_F(ServiceCoreTest, TheStepNameOutlivesTheStep) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).startSequence = [](VoiceEngineService& s, bool,
                                                                const std::string&) -> base::Error {
    auto made = VoiceEngineServiceTestPeer::startProtectedValue<int>(s, "voice-engine-start/create-stt",
                                                                     [] { return base::Result<int>(7); });
    EXPECT_EQ(*made, 7);
    throw std::logic_error("after the step");
  };
  EXPECT_THROW(static_cast<void>(f_.svc.Start()), std::logic_error);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].operation, "voice-engine-start/create-stt");
}

TEST_F(ServiceCoreTest, TheSystemCommandsAreTheBuiltInList) {
  EXPECT_EQ(f_.svc.GetSystemCommands().size(), systemcmd::builtinSystemCommands().size());
  EXPECT_FALSE(f_.svc.GetSystemCommands().empty());
}

}  // namespace
}  // namespace ombrel::app
