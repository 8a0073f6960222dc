// Wake words: the keyword file the compile leaves, and the wake-word test's listening,
// detection, time-out and stop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "base/crypto/sha256.h"
#include "sherpa/wave.h"
#include "testing/test_models.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vetest::ServiceFixture;

// A spotter that fires when a block's first sample is 1000.
class FakeSpotter final : public engine::KeywordSpotter {
 public:
  base::Error Close() override {
    closed = true;
    return {};
  }
  std::string Process(engine::SampleSpan s) override { return !s.empty() && s[0] == 1000 ? "system" : ""; }
  base::Error SetCompiledKeywords(const std::string&) override { return {}; }
  base::Error SetKeywords(const std::string& system, const std::string& profile) override {
    keywords = system + "|" + profile;
    return keywordsErr ? base::Error::New("bad keyword") : base::Error();
  }
  base::Error Start() override { return {}; }
  base::Error Stop() override { return {}; }
  std::atomic<bool> closed{false};
  std::string keywords;
  bool keywordsErr = false;
};

class WakeWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ombrel::testing::GetTestModels(&models_));
    const fs::path root = f_.dir.path() / "models";
    fs::create_directories(root);
    fs::create_directory_symlink(models_.root / "kws", root / "kws");
    ombrel::testing::MarkTestModelRoot(root);
    VoiceEngineServiceTestPeer::wiring(f_.svc).env = vetest::Env({{kTestModelRootEnv, root.string()}});
    VoiceEngineServiceTestPeer::resources(f_.svc).modelManager = std::make_shared<models::ModelManager>(root, f_.dir.path() / "user");
    VoiceEngineServiceTestPeer::resources(f_.svc).shell.Attach(&f_.shell);
    VoiceEngineServiceTestPeer::resources(f_.svc).wakeWordCompiler = std::make_shared<WakeWordCompiler>(f_.dir.path() / "config");
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createWakeWordTestSpotter = [this](const fs::path&) {
      return base::Result<std::shared_ptr<engine::KeywordSpotter>>(spotter_);
    };
    VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createWakeWordTestCapture = [this]() {
      return base::Result<std::shared_ptr<engine::AudioCapture>>(capture_);
    };
  }
  std::vector<std::string> TestStatuses() {
    std::vector<std::string> out;
    for (const auto& p : f_.shell.Payloads("ombrel:wake-word-test")) out.push_back(p["status"]);
    return out;
  }

  ombrel::testing::TestModelPaths models_;
  std::shared_ptr<FakeSpotter> spotter_ = std::make_shared<FakeSpotter>();
  std::shared_ptr<vetest::FakeCapture> capture_ = std::make_shared<vetest::FakeCapture>();
  ServiceFixture f_;
};

TEST_F(WakeWordTest, CompileWritesOwnerOnlyKeywordFileNamedByHash) {
  EXPECT_EQ(f_.svc.CheckWakeWordCompilation(""), (nlohmann::json{{"status", "done"}, {"needed", false}}));
  EXPECT_TRUE(f_.shell.Payloads("ombrel:wake-word-compile").empty());
  EXPECT_FALSE(f_.svc.IsWakeWordCompiled("hey"));

  EXPECT_EQ(f_.svc.CheckWakeWordCompilation("hey"), (nlohmann::json{{"status", "compiling"}, {"needed", true}}));
  f_.svc.waitForTasks();
  auto events = f_.shell.Payloads("ombrel:wake-word-compile");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (nlohmann::json{{"status", "compiling"}, {"keyword", "hey"}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"status", "done"}, {"keyword", "hey"}}));

  const fs::path dir = f_.dir.path() / "config" / "kws_compiled";
  const fs::path file = dir / (base::Sha256Hex("hey") + ".txt");
  EXPECT_EQ(file.filename().string().size(), 64u + 4u);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hey\n");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_TRUE(f_.svc.IsWakeWordCompiled("hey"));
  EXPECT_EQ(f_.svc.CheckWakeWordCompilation("hey"), (nlohmann::json{{"status", "done"}, {"needed", false}}));
  // Letter case makes another keyword.
  EXPECT_FALSE(f_.svc.IsWakeWordCompiled("Hey"));
}

TEST_F(WakeWordTest, CompileFailureIsReportedByEvent) {
  // A dangling link where the folder should be: the keyword file is missing, the folder unusable.
  fs::create_directories(f_.dir.path() / "config");
  fs::create_directory_symlink(f_.dir.path() / "gone", f_.dir.path() / "config" / "kws_compiled");
  f_.svc.CheckWakeWordCompilation("hey");
  f_.svc.waitForTasks();
  auto events = f_.shell.Payloads("ombrel:wake-word-compile");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "error");
  EXPECT_TRUE(events[1]["error"].get<std::string>().starts_with("mkdir kws_compiled: ")) << events[1];
}

TEST_F(WakeWordTest, UnexaminableKeywordFileCountsAsCompiled) {
  // A file where the folder should be: the lookup fails, but not for a missing file.
  fs::create_directories(f_.dir.path() / "config");
  std::ofstream(f_.dir.path() / "config" / "kws_compiled") << "x";
  EXPECT_TRUE(f_.svc.IsWakeWordCompiled("hey"));
  EXPECT_EQ(f_.svc.CheckWakeWordCompilation("hey"), (nlohmann::json{{"status", "done"}, {"needed", false}}));
}

TEST_F(WakeWordTest, DetectionEndsTheTestWithoutTimeout) {
  auto settings = std::make_shared<SettingsService>();
  VoiceEngineServiceTestPeer::wiring(f_.svc).settingsService = settings;
  ASSERT_FALSE(f_.svc.StartWakeWordTest("hey jarvis"));
  EXPECT_EQ(spotter_->keywords, "hey jarvis|");
  EXPECT_EQ(f_.svc.StartWakeWordTest("hey jarvis").Message(), "wake word test already running");
  capture_->Feed(0);
  capture_->Feed(1000);
  f_.svc.waitForTasks();
  EXPECT_EQ(TestStatuses(), (std::vector<std::string>{"listening", "detected"}));
  EXPECT_FALSE(capture_->running);
  EXPECT_TRUE(spotter_->closed);
  // The slot is free again.
  spotter_ = std::make_shared<FakeSpotter>();
  EXPECT_FALSE(f_.svc.StartWakeWordTest("hey"));
  EXPECT_FALSE(f_.svc.StopWakeWordTest());
  f_.svc.waitForTasks();
}

// The real spotter over the test keyword model hears the keyword's tones.
TEST_F(WakeWordTest, SpokenKeywordIsDetectedByTheRealSpotter) {
  VoiceEngineServiceTestPeer::wiring(f_.svc).factories.createWakeWordTestSpotter = nullptr;  // the default: the speech runtime's spotter
  const fs::path wav = f_.dir.path() / "hey.wav";
  ASSERT_TRUE(ombrel::testing::MakeTones(wav, "hey jarvis"));
  auto wave = sherpa::ReadWave(wav);
  ASSERT_TRUE(wave);
  ASSERT_FALSE(f_.svc.StartWakeWordTest("hey jarvis"));
  std::vector<int16_t> samples;
  for (float v : wave->samples) samples.push_back(static_cast<int16_t>(std::lround(v * 32768.0f)));
  for (size_t at = 0; at + 160 <= samples.size() && capture_->running; at += 160) {
    std::lock_guard lk(capture_->mu);
    capture_->onSamples(engine::SampleSpan(samples.data() + at, 160), 0.1);
  }
  f_.svc.waitForTasks();
  EXPECT_EQ(TestStatuses(), (std::vector<std::string>{"listening", "detected"}));
}

TEST_F(WakeWordTest, DetectionBeforeTheTestIsStoredFreesTheSlot) {
  capture_->feedOnStart = 1000;
  ASSERT_FALSE(f_.svc.StartWakeWordTest("hey"));
  f_.svc.waitForTasks();
  EXPECT_EQ(TestStatuses(), (std::vector<std::string>{"detected"}));
  EXPECT_TRUE(spotter_->closed);
  capture_->feedOnStart = 0;
  spotter_ = std::make_shared<FakeSpotter>();
  EXPECT_FALSE(f_.svc.StartWakeWordTest("hey"));
  EXPECT_FALSE(f_.svc.StopWakeWordTest());
  f_.svc.waitForTasks();
}

TEST_F(WakeWordTest, SilenceTimesOut) {
  VoiceEngineServiceTestPeer::deviceTests(f_.svc).wakeWordTestTimeout = 50ms;
  ASSERT_FALSE(f_.svc.StartWakeWordTest("hey"));
  capture_->Feed(0);
  f_.svc.waitForTasks();
  EXPECT_EQ(TestStatuses(), (std::vector<std::string>{"listening", "timeout"}));
  EXPECT_FALSE(capture_->running);
  EXPECT_TRUE(spotter_->closed);
}

TEST_F(WakeWordTest, StopFromTheUIEndsQuietly) {
  ASSERT_FALSE(f_.svc.StartWakeWordTest("hey"));
  EXPECT_FALSE(f_.svc.StopWakeWordTest());
  f_.svc.waitForTasks();
  capture_->Feed(1000);  // after the stop: ignored
  EXPECT_EQ(TestStatuses(), (std::vector<std::string>{"listening"}));
  EXPECT_TRUE(spotter_->closed);
  EXPECT_FALSE(f_.svc.StopWakeWordTest());  // nothing running: still fine
}

TEST_F(WakeWordTest, SetUpFailures) {
  EXPECT_EQ(f_.svc.StartWakeWordTest("").Message(), "no wake word specified");
  spotter_->keywordsErr = true;
  EXPECT_EQ(f_.svc.StartWakeWordTest("hey").Message(), "set keywords: bad keyword");
  EXPECT_TRUE(spotter_->closed);

  // Missing model files: the readiness error, no event.
  VoiceEngineServiceTestPeer::resources(f_.svc).modelManager = std::make_shared<models::ModelManager>(f_.dir.path() / "none", f_.dir.path() / "none2");
  base::Error err = f_.svc.StartWakeWordTest("hey");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("KWS model")) << err.Message();
  EXPECT_TRUE(TestStatuses().empty());
}

}  // namespace
}  // namespace ombrel::app
