// The microphone and recognition tests: their small rules, their runs on fakes (refusals,
// the timer, one recognition test at a time), and both on real capture from the private
// PulseAudio server's null sink with the real voice-activity model and the trained recogniser.
#include "app/voiceengine/devices/device_tests.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdlib>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/audio/device_id.h"
#include "platform/audio/audio_context.h"
#include "platform/process/process.h"
#include "sherpa/speech_fixture.h"
#include "testing/test_models.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vetest::ServiceFixture;

TEST(DeviceTestRulesTest, BetterCandidate) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {
      {"turn on the lights", "Turn on the", "turn on the lights"},
      {"lights on", "turn the lights on", "turn the lights on"},
      {"open map", "close door", "close door"},
      {"open the map", "close door", "open the map"},
      {"", "x", "x"},
      {"  y ", "", "y"},
      {"Open", "open", "Open"},
  };
  for (const Case& c : cases) EXPECT_EQ(betterSTTCandidate(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(DeviceTestRulesTest, Sensitivity) {
  struct Case {
    int64_t in;
    bool performance;
    int64_t want;
  } cases[] = {{200, false, 150}, {-5, false, 0}, {25, true, 10}, {100, true, 80}, {0, true, 10}, {29, true, 10}};
  for (const Case& c : cases) EXPECT_EQ(deviceTestVADSensitivity(c.in, c.performance), c.want) << c.in;
}

// A detector that hears speech in every frame whose first sample is non-zero.
class ScriptedVAD final : public engine::VADEngine {
 public:
  base::Error Close() override { return {}; }
  bool Process(engine::SampleSpan s) override {
    std::lock_guard lk(mu);
    frames.push_back(s.size());
    const bool speech = !s.empty() && s[0] != 0;
    if (speech && !speaking && onStart) onStart();
    if (!speech && speaking && onEnd) onEnd();
    speaking = speech;
    return speech;
  }
  void SetOnSpeechEnd(std::function<void()> cb) override { onEnd = std::move(cb); }
  void SetOnSpeechStart(std::function<void()> cb) override { onStart = std::move(cb); }
  void SetSensitivity(int64_t s) override {
    std::lock_guard lk(mu);
    sensitivities.push_back(s);
  }
  base::Error Start() override { return startError; }
  base::Error Stop() override {
    ++stops;
    return {};
  }
  std::mutex mu;
  std::vector<size_t> frames;
  std::vector<int64_t> sensitivities;
  std::function<void()> onStart, onEnd;
  bool speaking = false;
  base::Error startError;
  std::atomic<int> stops{0};
};

TEST(DeviceTestRulesTest, FramesOfTheDetector) {
  ScriptedVAD vad;
  std::vector<int16_t> samples(1300, 0);
  samples[1024] = 1;
  EXPECT_TRUE(processVADInFrames(vad, samples, 512));
  EXPECT_EQ(vad.frames, (std::vector<size_t>{512, 512, 276}));
  vad.frames.clear();
  EXPECT_FALSE(processVADInFrames(vad, std::span<const int16_t>(samples).first(512), 512));
  EXPECT_FALSE(processVADInFrames(vad, {}, 512));
  EXPECT_FALSE(processVADInFrames(vad, std::span<const int16_t>(samples).first(100), 0));
  EXPECT_EQ(vad.frames, (std::vector<size_t>{512, 100}));
}

// A capture the test feeds by hand, or on its own task at the microphone's pace.
class HandCapture final : public engine::AudioCapture {
 public:
  ~HandCapture() override { static_cast<void>(Stop()); }
  base::Result<std::vector<engine::AudioDevice>> ListInputDevices() override { return std::vector<engine::AudioDevice>{}; }
  base::Result<std::vector<engine::AudioDevice>> ListOutputDevices() override { return std::vector<engine::AudioDevice>{}; }
  void SetOnSamples(engine::SamplesCallback cb) override {
    std::lock_guard lk(mu);
    callback = std::move(cb);
  }
  base::Error Start(const std::string& device) override {
    if (startError) return startError;
    started = device;
    if (source) {
      running = true;
      pump = std::thread([this] {
        for (size_t block = 0; running; ++block) {
          std::vector<int16_t> chunk = source(block);
          Deliver(chunk, 0.25);
          std::this_thread::sleep_for(10ms);
        }
      });
    }
    return {};
  }
  base::Error Stop() override {
    running = false;
    if (pump.joinable()) pump.join();
    ++stops;
    return {};
  }
  void Deliver(const std::vector<int16_t>& s, double level) {
    std::lock_guard lk(mu);
    if (callback) callback(s, level);
  }
  std::mutex mu;
  engine::SamplesCallback callback;
  std::string started = "unset";
  base::Error startError;
  std::function<std::vector<int16_t>(size_t block)> source;  // 160 samples a block
  std::atomic<bool> running{false};
  std::thread pump;
  std::atomic<int> stops{0};
};

class CountingSTT final : public engine::STTEngine {
 public:
  base::Error Close() override { return {}; }
  void FeedSamples(engine::SampleSpan s) override { fed += static_cast<int64_t>(s.size()); }
  engine::STTResult GetFinalResult() override { return {fed > 8000 ? "open the map" : "", 0.5f}; }
  std::string GetPartialResult() override { return fed > 8000 ? "open the" : ""; }
  void Reset() override { fed = 0; }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  std::atomic<int64_t> fed{0};
};

// A service whose model root holds the synthetic models and the real voice-activity model.
class DeviceTestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ombrel::testing::TestModelPaths models;
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models));
    const fs::path root = f_.ModelRoot();
    fs::create_directories(root / "vad");
    fs::create_directory_symlink(models.root / "stt", root / "stt");
    fs::copy_file(models.vad_model, root / "vad" / "silero_vad.onnx");
    ombrel::testing::MarkTestModelRoot(root);
    VoiceEngineServiceTestPeer::wiring(f_.svc).env = vetest::Env({{kTestModelRootEnv, root.string()}});
    VoiceEngineServiceTestPeer::wiring(f_.svc).newModelManager = [root] { return base::Result<models::ModelManager>(models::ModelManager(root, root / "user")); };
    ASSERT_FALSE(f_.svc.startup(&f_.shell));
    VoiceEngineServiceTestPeer::deviceTests(f_.svc).newTestCapture = [this]() -> base::Result<std::shared_ptr<engine::AudioCapture>> {
      return std::shared_ptr<engine::AudioCapture>(capture_);
    };
    VoiceEngineServiceTestPeer::deviceTests(f_.svc).newTestVAD = [this](const fs::path&) -> base::Result<std::shared_ptr<engine::VADEngine>> {
      return std::shared_ptr<engine::VADEngine>(vad_);
    };
    VoiceEngineServiceTestPeer::deviceTests(f_.svc).newTestSTT = [this](const std::string&, const std::string&, bool gpu) -> base::Result<std::shared_ptr<engine::STTEngine>> {
      EXPECT_FALSE(gpu);
      return std::shared_ptr<engine::STTEngine>(stt_);
    };
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const auto& p : f_.shell.Payloads("ombrel:stt-test")) out.push_back(p["status"]);
    return out;
  }
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  ServiceFixture f_;
  std::shared_ptr<HandCapture> capture_ = std::make_shared<HandCapture>();
  std::shared_ptr<ScriptedVAD> vad_ = std::make_shared<ScriptedVAD>();
  std::shared_ptr<CountingSTT> stt_ = std::make_shared<CountingSTT>();
};

TEST_F(DeviceTestsTest, MicTestStreamsLevelsAndEdgesUntilStopped) {
  ASSERT_FALSE(f_.svc.StartMicTest("default", 200));
  EXPECT_EQ(capture_->started, "default");
  EXPECT_EQ(vad_->sensitivities, std::vector<int64_t>{150});
  EXPECT_EQ(f_.svc.StartMicTest("", 50).Message(), "mic test already running");
  capture_->Deliver(std::vector<int16_t>(1024, 7), 0.4);
  capture_->Deliver(std::vector<int16_t>(512, 0), 0.0);
  ASSERT_FALSE(f_.svc.SetMicTestVADSensitivity(60));
  EXPECT_EQ(vad_->sensitivities.back(), 60);
  ASSERT_FALSE(f_.svc.StopMicTest());
  ASSERT_FALSE(f_.svc.StopMicTest());  // nothing runs: nothing happens

  auto levels = f_.shell.Payloads("ombrel:mic-test-level");
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_DOUBLE_EQ(levels[0]["level"].get<double>(), 0.4);
  EXPECT_EQ(levels[0]["done"], false);
  EXPECT_EQ(levels[2], (nlohmann::json{{"level", 0}, {"done", true}}));
  auto edges = f_.shell.Payloads("ombrel:mic-test-vad");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0]["speaking"], true);
  EXPECT_EQ(edges[1]["speaking"], false);
  EXPECT_EQ(vad_->stops, 1);
  EXPECT_EQ(f_.svc.SetMicTestVADSensitivity(60).Message(), "mic test not running");
}

TEST_F(DeviceTestsTest, MicTestFailuresLeaveNoTestRunning) {
  vad_->startError = base::Error::New("no detector");
  EXPECT_EQ(f_.svc.StartMicTest("", 50).Message(), "start test VAD: no detector");
  vad_->startError = {};
  capture_->startError = base::Error::New("device busy");
  EXPECT_EQ(f_.svc.StartMicTest("", 50).Message(), "start capture: device busy");
  EXPECT_EQ(vad_->stops, 1);
  EXPECT_EQ(f_.svc.SetMicTestVADSensitivity(60).Message(), "mic test not running");
  VoiceEngineServiceTestPeer::deviceTests(f_.svc).newTestVAD = [](const fs::path&) -> base::Result<std::shared_ptr<engine::VADEngine>> {
    return base::Fail(base::Error::New("bad model"));
  };
  EXPECT_EQ(f_.svc.StartMicTest("", 50).Message(), "create test VAD: bad model");
  fs::remove(f_.ModelRoot() / "vad" / "silero_vad.onnx");
  EXPECT_TRUE(f_.svc.StartMicTest("", 50).Message().starts_with("mic test unavailable: "));
}

TEST_F(DeviceTestsTest, TheTimerEndsOnlyItsOwnTest) {
  VoiceEngineServiceTestPeer::deviceTests(f_.svc).micTestDuration = 200ms;
  ASSERT_FALSE(f_.svc.StartMicTest("", 50));
  EXPECT_TRUE(WaitFor([&] { return !f_.shell.Payloads("ombrel:mic-test-level").empty(); }, 3s));
  EXPECT_EQ(f_.shell.Payloads("ombrel:mic-test-level").back()["done"], true);

  // Stopped early, then a new test: the first one's timer leaves the new one alone.
  ASSERT_FALSE(f_.svc.StartMicTest("", 50));
  ASSERT_FALSE(f_.svc.StopMicTest());
  VoiceEngineServiceTestPeer::deviceTests(f_.svc).micTestDuration = 10s;
  ASSERT_FALSE(f_.svc.StartMicTest("", 50));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(f_.svc.StartMicTest("", 50).Message(), "mic test already running");
  ASSERT_FALSE(f_.svc.StopMicTest());
}

// Speech for 0.5 s after the first 0.5 s, silence after: the run ends 500 ms after the speech.
std::vector<int16_t> SpeechBlock(size_t block) {
  const bool speech = block >= 50 && block < 100;
  return std::vector<int16_t>(160, speech ? 1000 : 0);
}

TEST_F(DeviceTestsTest, RecognitionTestRecordsOneUtterance) {
  capture_->source = SpeechBlock;
  ASSERT_FALSE(f_.svc.StartSTTTest("mic-1"));
  f_.svc.waitForSTTTest();
  const std::vector<std::string> statuses = Statuses();
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "starting");
  EXPECT_EQ(statuses[1], "recording");
  EXPECT_EQ(statuses.back(), "done");
  EXPECT_EQ(f_.shell.Payloads("ombrel:stt-test").back()["text"], "open the map");
  EXPECT_EQ(capture_->started, "mic-1");
  // Partials came while speech was fed, each with its own text.
  for (size_t i = 2; i + 1 < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i], "recording");
    EXPECT_EQ(f_.shell.Payloads("ombrel:stt-test")[i]["text"], "open the");
  }
  auto metrics = f_.shell.Payloads("ombrel:stt-test-metrics");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["metric"], "cold_start_prime_duration");
  EXPECT_EQ(metrics[0]["primeSamples"], 8000);
  EXPECT_EQ(metrics[0]["warmupSamples"], 8000);
  EXPECT_EQ(metrics[0]["sampleRate"], 16000);
  EXPECT_TRUE(metrics[0]["coldStartPrimeUs"].is_number_integer());
}

TEST_F(DeviceTestsTest, RecognitionFailuresArriveAsEvents) {
  capture_->startError = base::Error::New("device busy");
  ASSERT_FALSE(f_.svc.StartSTTTest(""));
  f_.svc.waitForSTTTest();
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"starting", "error"}));
  EXPECT_EQ(f_.shell.Payloads("ombrel:stt-test").back()["text"], "Capture failed: device busy");

  VoiceEngineServiceTestPeer::deviceTests(f_.svc).newTestSTT = [](const std::string&, const std::string&, bool) -> base::Result<std::shared_ptr<engine::STTEngine>> {
    return base::Fail(base::Error::New("no runtime"));
  };
  ASSERT_FALSE(f_.svc.StartSTTTest(""));
  f_.svc.waitForSTTTest();
  EXPECT_EQ(f_.shell.Payloads("ombrel:stt-test").back()["text"], "STT init failed: no runtime");
}

TEST_F(DeviceTestsTest, ASecondRecognitionTestCancelsTheFirst) {
  capture_->source = [](size_t) { return std::vector<int16_t>(160, 0); };  // nobody speaks
  ASSERT_FALSE(f_.svc.StartSTTTest("first"));
  ASSERT_TRUE(WaitFor([&] { return Statuses().size() >= 2; }));
  auto second = std::make_shared<HandCapture>();
  second->source = SpeechBlock;
  capture_ = second;
  ASSERT_FALSE(f_.svc.StartSTTTest("second"));
  f_.svc.waitForSTTTest();
  const std::vector<std::string> statuses = Statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "done"), 1) << "the first ended without a result";
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "starting"), 2);
  EXPECT_EQ(statuses.back(), "done");
}

// --- On real capture: the private PulseAudio server's null sink, whose monitor is the microphone ---

#define SKIP_WITHOUT_TEST_SERVER()                 \
  if (std::getenv("OMBREL_TEST_PULSE") == nullptr) \
  GTEST_SKIP() << "needs the test PulseAudio server: run under scripts/with-test-devices"

std::string MonitorID() { return audio::DeviceIDText(platform::AudioDeviceIDFromName("ombrel_test.monitor")); }

void PlayIntoSink(const fs::path& wav) {
  platform::ProcessSpec paplay;
  paplay.argv = {"paplay", "-d", "ombrel_test", wav.string()};
  auto run = platform::Run(base::Context::Background(), paplay, 60s);
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_TRUE(run->status.success());
}

class DeviceTestsOnPulseTest : public ::testing::Test {
 protected:
  // A service on the real audio back-end over a model root with the trained recogniser.
  void Start(const std::string& sttModel) {
    const fs::path root = ombrel::testing::MakeTrainedRecogniserRoot(dir_.path());
    VoiceEngineServiceTestPeer::wiring(svc_).env = vetest::Env({{kTestModelRootEnv, root.string()}});
    VoiceEngineServiceTestPeer::wiring(svc_).buildEndpoints = {};
    VoiceEngineServiceTestPeer::wiring(svc_).configDirOverride = dir_.path() / "config";
    VoiceEngineServiceTestPeer::wiring(svc_).newModelManager = [root] { return base::Result<models::ModelManager>(models::ModelManager(root, root / "user")); };
    auto settings = std::make_shared<SettingsService>();
    settings->startup(base::Context::Background(), dir_.path() / "config");
    Settings s = settings->GetSettings();
    s.Engine.STTModel = sttModel;
    s.Engine.Language = "en";
    ASSERT_FALSE(settings->UpdateSettings(s));
    VoiceEngineServiceTestPeer::wiring(svc_).settingsService = settings;
    ASSERT_FALSE(svc_.startup(&shell_));
  }
  ombrel::testing::TempDir dir_;
  vetest::FakeShell shell_;
  VoiceEngineService svc_;
};

TEST_F(DeviceTestsOnPulseTest, MicTestHearsSpeechPlayedIntoTheSink) {
  SKIP_WITHOUT_TEST_SERVER();
  ASSERT_NO_FATAL_FAILURE(Start("processor-c"));
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir_.path(), {"open the cargo bay"}, &speech));
  ASSERT_FALSE(svc_.StartMicTest(MonitorID(), 100));
  ASSERT_NO_FATAL_FAILURE(PlayIntoSink(speech.wav));
  std::this_thread::sleep_for(600ms);  // the detector's end of speech
  ASSERT_FALSE(svc_.StopMicTest());
  double loudest = 0;
  auto levels = shell_.Payloads("ombrel:mic-test-level");
  ASSERT_GT(levels.size(), 10u);
  for (const auto& l : levels) loudest = std::max(loudest, l["level"].get<double>());
  EXPECT_GT(loudest, 0.01);
  EXPECT_EQ(levels.back(), (nlohmann::json{{"level", 0}, {"done", true}}));
  auto edges = shell_.Payloads("ombrel:mic-test-vad");
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges.front()["speaking"], true);
}

TEST_F(DeviceTestsOnPulseTest, RecognitionTestTranscribesSpeechPlayedIntoTheSink) {
  SKIP_WITHOUT_TEST_SERVER();
  ASSERT_NO_FATAL_FAILURE(Start("processor-c"));
  ombrel::testing::SpeechFile speech;
  ASSERT_TRUE(ombrel::testing::MakeSpeech(dir_.path(), {"open the cargo bay"}, &speech));
  ASSERT_FALSE(svc_.StartSTTTest(MonitorID()));
  for (int i = 0; i < 1000 && shell_.Payloads("ombrel:stt-test").size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NO_FATAL_FAILURE(PlayIntoSink(speech.wav));
  svc_.waitForSTTTest();
  auto events = shell_.Payloads("ombrel:stt-test");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "starting");
  EXPECT_EQ(events[1], (nlohmann::json{{"status", "recording"}, {"text", ""}}));
  EXPECT_EQ(events.back()["status"], "done");
  EXPECT_EQ(events.back()["text"], "open the cargo bay");
  auto metrics = shell_.Payloads("ombrel:stt-test-metrics");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["primeSamples"], 8000);
}

}  // namespace
}  // namespace ombrel::app
