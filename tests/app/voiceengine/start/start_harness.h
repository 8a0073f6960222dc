// An engine start with stand-in components: factories that make the engine's fakes, which
// record their calls ("close vad", "start stt2") in one log,
// over the synthetic model tree (so the model checks pass) and a real settings service in a
// temporary configuration folder.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "base/errors/log.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/fakes/fake_components.h"
#include "engine/fakes/response_fakes.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "platform/input/recording_input_synth.h"
#include "testing/test_models.h"

namespace ombrel::app::vetest {

// The text after "[VoiceEngine] start " of each start line the log has seen.
inline std::vector<std::string> StartLines(engine::testing::LogLines& log) {
  std::vector<std::string> out;
  const std::string all = log.All();
  for (size_t at = all.find("[VoiceEngine] start "); at != std::string::npos;
       at = all.find("[VoiceEngine] start ", at + 1)) {
    const size_t from = at + 20;
    out.push_back(all.substr(from, all.find('\n', from) - from));
  }
  return out;
}

// A service whose every start component is a stand-in, over a model root of links to the
// synthetic models; startup() has run with the recording shell.
struct StartFixture {
  ombrel::testing::TestModelPaths models;
  ServiceFixture f;
  std::shared_ptr<engine::testing::CallLog> log = std::make_shared<engine::testing::CallLog>();
  std::shared_ptr<engine::testing::FakeCapture> lastCapture;
  std::shared_ptr<engine::testing::FakeKWS> lastKWS;
  std::shared_ptr<engine::testing::FakeVAD> lastVAD;
  std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>();
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>();
  int sttMade = 0;

  // The running engine stops while the shell it reports to still exists.
  ~StartFixture() { static_cast<void>(f.svc.Stop()); }

  // standIns false: the machine's own components on the real audio server.
  void SetUp(bool standIns = true) {
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
    namespace fs = std::filesystem;
    const fs::path root = f.dir.path() / "models";
    fs::create_directories(root / "vad");
    fs::create_directory_symlink(models.root / "stt", root / "stt");
    fs::create_directory_symlink(models.root / "kws", root / "kws");
    fs::copy_file(models.vad_model, root / "vad" / "silero_vad.onnx");
    ombrel::testing::MarkTestModelRoot(root);
    VoiceEngineServiceTestPeer::wiring(f.svc).env = Env({{kTestModelRootEnv, root.string()}});
    VoiceEngineServiceTestPeer::wiring(f.svc).newModelManager = [root] {
      return base::Result<models::ModelManager>(models::ModelManager(root, root / "user", CatalogueVoiceLookup()));
    };
    settings->startup(base::Context::Background(), f.dir.path() / "config");
    VoiceEngineServiceTestPeer::wiring(f.svc).settingsService = settings;
    VoiceEngineServiceTestPeer::wiring(f.svc).profileService = profiles;
    VoiceEngineServiceTestPeer::newInputSynth(f.svc) = [] {
      return base::Result<std::shared_ptr<platform::InputSynth>>(std::make_shared<platform::RecordingInputSynth>());
    };
    VoiceEngineServiceTestPeer::newVJoyController(f.svc) = [] {
      return base::Result<std::shared_ptr<engine::VJoyController>>(base::Fail(base::Error::New("no driver")));
    };
    VoiceEngineServiceTestPeer::newHidHide(f.svc) = [] { return std::shared_ptr<engine::HidHideService>(); };
    if (!standIns) {
      VoiceEngineServiceTestPeer::wiring(f.svc).newAudioContext = [] { return platform::InitAudioContext(); };
      ASSERT_FALSE(f.svc.startup(&f.shell));
      return;
    }
    ComponentFactories c;
    c.newStartCapture = [this](std::shared_ptr<platform::AudioContext>) {
      lastCapture = std::make_shared<engine::testing::FakeCapture>(log);
      return base::Result<std::shared_ptr<engine::AudioCapture>>(lastCapture);
    };
    c.newStartVAD = [this](const std::filesystem::path&) {
      lastVAD = std::make_shared<engine::testing::FakeVAD>(log);
      return base::Result<std::shared_ptr<engine::VADEngine>>(lastVAD);
    };
    c.newStartSTT = [this](const std::string& dir, const std::string& language, bool) {
      ++sttMade;
      log->Add("make stt " + stt::ProcessorForModelDirName(dir) + " " + language);
      return base::Result<std::shared_ptr<engine::STTEngine>>(
          std::make_shared<engine::testing::FakeSTT>(log, "stt" + std::to_string(sttMade)));
    };
    c.newStartKWS = [this](const std::filesystem::path&) {
      lastKWS = std::make_shared<engine::testing::FakeKWS>(log);
      return base::Result<std::shared_ptr<engine::KeywordSpotter>>(lastKWS);
    };
    c.newStartPTTProvider = [log = log] {
      return std::shared_ptr<engine::PTTProvider>(std::make_shared<engine::testing::FakePTT>(log));
    };
    c.newStartTTSEngine = [](const SpeechAssembly*, const tts::Voice*) {
      return base::Result<std::shared_ptr<engine::TTSEngine>>(std::make_shared<tts::SilentEngine>());
    };
    VoiceEngineServiceTestPeer::componentFactories(f.svc) = c;
    ASSERT_FALSE(f.svc.startup(&f.shell));
  }
  ComponentFactories& Factories() { return *VoiceEngineServiceTestPeer::componentFactories(f.svc); }
  bool Called(const std::string& call) { return log->Count(call) > 0; }
  std::string LastCaptureDevice() {
    auto devices = lastCapture ? lastCapture->started_devices() : std::vector<std::string>{};
    return devices.empty() ? std::string() : devices.back();
  }
  void UpdateSettings(const std::function<void(Settings&)>& change) {
    Settings s = settings->GetSettings();
    change(s);
    ASSERT_FALSE(settings->UpdateSettings(s));
  }
};

}  // namespace ombrel::app::vetest
