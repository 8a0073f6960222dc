// Fakes of what the profile runtime drives besides the pipeline: the binding service, the vJoy
// controller, the HidHide cloaking, the sequence executor, push-to-talk providers, the watcher
// engine; and a service running a real pipeline (built from no
// components) whose published configuration the pipeline peer reads back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "bindings/binding_service.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/fakes/fake_components.h"
#include "engine/fakes/pipeline_peer.h"

namespace ombrel::app::vetest {

class FakeBindings final : public bindings::BindingService {
 public:
  std::shared_ptr<const bindings::BindingMap> GetActiveBindings(const std::string& id) override {
    if (onActiveBindings) onActiveBindings(id);
    auto it = active.find(id);
    return std::make_shared<bindings::BindingMap>(it == active.end() ? bindings::BindingMap{} : it->second);
  }
  bindings::BindingCandidates GetActiveBindingCandidates(const std::string& id) override {
    return candidates[id];
  }
  void InvalidateCache(const std::string& id) override { invalidated.push_back(id); }
  bindings::ParseResult ParseFile(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::vector<engine::EffectiveAction> GetScopedEffectiveActions(const std::string& id) override {
    return effective[id];
  }
  std::map<std::string, bindings::BindingEntry> GetCategorizedBindings(const std::string& id) override {
    return categorized[id];
  }
  std::map<std::string, std::string> GetFlatBindings(const std::string&) override { return {}; }
  std::vector<bindings::BindingActionOrigin> GetBindingActionOrigins(const std::string&) override { return {}; }
  std::vector<bindings::BindingActionOrigin> GetBindingFileActions(const std::string&, const std::string&) override {
    return {};
  }
  std::string ComputeBindingsHash(const std::string&) override { return ""; }
  base::Result<bindings::ParseResult> ParseFileLLM(const std::string&, const std::string&) override {
    return bindings::ParseResult{};
  }
  base::Error CommitLLMParse(const std::string&, const std::string&, const std::string&,
                             const std::string&) override {
    return {};
  }
  void DropLLMPreviews() override {}

  std::map<std::string, bindings::BindingMap> active;
  std::map<std::string, bindings::BindingCandidates> candidates;
  std::map<std::string, std::map<std::string, bindings::BindingEntry>> categorized;
  std::map<std::string, std::vector<engine::EffectiveAction>> effective;
  std::vector<std::string> invalidated;
  std::function<void(const std::string&)> onActiveBindings;  // runs inside an apply
};

// Devices in `refused` cannot be acquired; `held` is what is acquired now.
class FakeVJoy final : public engine::VJoyController {
 public:
  base::Error Acquire(uint64_t device) override {
    acquireCalls.push_back(device);
    if (refused.contains(device)) return base::Error::Format("vJoy device {} not available (status=2)", device);
    held.insert(device);
    return {};
  }
  bool Available() override { return driver; }
  void Relinquish(uint64_t device) override { held.erase(device); }
  void RelinquishAll() override {
    held.clear();
    ++relinquishAll;
  }
  base::Error ResetDevice(uint64_t) override { return {}; }
  base::Error SetAxis(uint64_t, uint64_t, int64_t) override { return {}; }
  base::Error SetButton(uint64_t, uint64_t, bool) override { return {}; }

  bool driver = true;
  std::set<uint64_t> refused, held;
  std::vector<uint64_t> acquireCalls;
  int relinquishAll = 0;
};

class FakeHidHide final : public engine::HidHideService, public engine::VJoyDeviceCloaker {
 public:
  bool Available() override { return true; }
  base::Error Cloak(const std::string&) override { return {}; }
  base::Result<std::vector<engine::HidHideDevice>> ListDevices() override {
    return std::vector<engine::HidHideDevice>{};
  }
  base::Error Uncloak(const std::string&) override { return {}; }
  base::Error UncloakAll() override { return {}; }
  base::Error WhitelistApp(const std::string&) override { return {}; }
  base::Error SetCloakedVJoyDevices(const std::vector<int64_t>& ids) override {
    cloaked = ids;
    return {};
  }
  std::vector<int64_t> cloaked;
};

class FakeExecutor final : public engine::CommandExecutor, public engine::VJoyMappingReceiver {
 public:
  base::Error Execute(const engine::ExecutorCommand& c) override {
    commands.push_back(c);
    return {};
  }
  void SetVJoyMappings(const std::vector<engine::VJoyDeviceMapping>& m) override {
    mappings = m;
    ++calls;
  }
  std::vector<engine::VJoyDeviceMapping> mappings;
  int calls = 0;
  std::vector<engine::ExecutorCommand> commands;
};

class FakePTT final : public engine::PTTProvider {
 public:
  bool IsPressed() override { return false; }
  void OnPress(engine::PTTCallback) override {}
  void OnRelease(engine::PTTCallback) override {}
  base::Error SetBinding(const std::string& b) override {
    bindings.push_back(b);
    return {};
  }
  void SetSource(const std::string&) override {}
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  std::vector<std::string> bindings;
};

class FakeWatchers final : public engine::VisionService, public engine::WatcherActionHost {
 public:
  void SetActionExecutor(engine::WatcherActionExecutor e) override { executor = std::move(e); }
  // A watcher's cycle decided to trigger with this result text: the engine's executor call.
  base::Error Fire(const std::string& resultText, const engine::WatcherConfig& watcher) {
    return executor ? executor(resultText, watcher) : base::Error();
  }
  base::Error DeleteWatcher(const std::string&) override { return {}; }
  engine::VisionState GetState() override { return {}; }
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string& profileID) override {
    return byProfile[profileID];
  }
  base::Error StartWatcher(const std::string& id) override {
    running.insert(id);
    log.push_back("start " + id);
    return {};
  }
  base::Error StopWatcher(const std::string& id) override {
    running.erase(id);
    log.push_back("stop " + id);
    return {};
  }
  base::Result<engine::WatcherTestResult> TestWatcher(const engine::WatcherConfig&, const std::string&) override {
    return engine::WatcherTestResult{};
  }
  std::map<std::string, std::vector<engine::WatcherConfig>> byProfile;
  engine::WatcherActionExecutor executor;
  std::set<std::string> running;
  std::vector<std::string> log;
};

inline engine::WatcherConfig Watcher(std::string id, bool enabled) {
  engine::WatcherConfig w;
  w.ID = std::move(id);
  w.Enabled = enabled;
  return w;
}

// A running engine in miniature: a pipeline with only a keyword spotter, the fakes above, and a
// speech factory that records the voices it builds.
struct RuntimeFixture : ServiceFixture {
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>();
  std::shared_ptr<FakeBindings> bindings = std::make_shared<FakeBindings>();
  std::shared_ptr<FakeVJoy> vjoy = std::make_shared<FakeVJoy>();
  std::shared_ptr<FakeHidHide> hidhide = std::make_shared<FakeHidHide>();
  std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
  std::shared_ptr<FakePTT> ptt = std::make_shared<FakePTT>();
  std::shared_ptr<FakePTT> sniperPtt = std::make_shared<FakePTT>();
  std::shared_ptr<FakeWatchers> watchers = std::make_shared<FakeWatchers>();
  std::shared_ptr<engine::testing::FakeKWS> kws = std::make_shared<engine::testing::FakeKWS>();
  std::shared_ptr<engine::Pipeline> pipeline;
  std::vector<std::string> builtVoices;

  RuntimeFixture() {
    VoiceEngineServiceTestPeer::resources(svc).shell.Attach(&shell);
    VoiceEngineServiceTestPeer::wiring(svc).profileService = profiles;
    VoiceEngineServiceTestPeer::wiring(svc).bindingSvc = bindings;
    VoiceEngineServiceTestPeer::runtime(svc).vjoy = vjoy;
    VoiceEngineServiceTestPeer::runtime(svc).hidhide = hidhide;
    VoiceEngineServiceTestPeer::runtime(svc).seqCommandExecutor = executor;
    VoiceEngineServiceTestPeer::runtime(svc).pttManager = ptt;
    VoiceEngineServiceTestPeer::runtime(svc).sniperPttManager = sniperPtt;
    VoiceEngineServiceTestPeer::resources(svc).watcherEngine = watchers;
    VoiceEngineServiceTestPeer::wiring(svc).factories.createTTSEngine = [this](const tts::Voice& v) {
      builtVoices.push_back(v.ID);
      return serviceFactories::TTSResult(std::make_shared<tts::SilentEngine>());
    };
  }
  // Publishes a fresh pipeline on the service.
  void Run() {
    pipeline = engine::NewPipeline(nullptr, nullptr, nullptr, kws, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(svc, pipeline);
  }
  engine::PipelineTestPeer::Published Published() { return engine::PipelineTestPeer(*pipeline).Config(); }
  void Add(Profile p) {
    std::lock_guard lk(profiles->mu);
    profiles->profiles.push_back(std::move(p));
  }
};

}  // namespace ombrel::app::vetest
