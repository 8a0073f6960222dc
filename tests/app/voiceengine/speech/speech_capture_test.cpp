// Speech capture: the WAV file a capture leaves, at the delivering voice's own rate, and pushes
// that arrive after the capture has ended.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
uint32_t U32(const std::string& b, size_t at) {
  return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

class SpeechCaptureTest : public ::testing::Test {
 protected:
  fs::path Out() const { return f_.dir.path() / "captures"; }
  vetest::ServiceFixture f_;
};

TEST_F(SpeechCaptureTest, NothingSpokenLeavesTheBareHeader) {
  EXPECT_EQ(f_.svc.GetLastTTSCapturePath(), "");
  EXPECT_FALSE(f_.svc.StopTTSCapture());  // nothing running: fine, nothing recorded
  EXPECT_EQ(f_.svc.GetLastTTSCapturePath(), "");

  // A Piper voice delivers no blocks.
  auto piper = std::make_shared<vetest::FakeSpeechEngine>();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setActiveTTSLocked(piper, tts::kDefaultVoiceID);
  }
  ASSERT_FALSE(f_.svc.StartTTSCapture(Out().string()));
  EXPECT_TRUE(piper->capture);
  ASSERT_FALSE(f_.svc.StopTTSCapture());
  EXPECT_FALSE(piper->capture);  // detached
  const std::string path = f_.svc.GetLastTTSCapturePath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::path(path).filename().string().starts_with("tts-capture-"));
  const std::string bytes = Read(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(bytes, 24), 16000u);
  EXPECT_EQ(U32(bytes, 40), 0u);
  // Stopping again changes nothing.
  EXPECT_FALSE(f_.svc.StopTTSCapture());
  EXPECT_EQ(f_.svc.GetLastTTSCapturePath(), path);
}

TEST_F(SpeechCaptureTest, KokoroBlocksAreWrittenUnderTheirOwnRate) {
  std::string kokoro;
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (v.Engine == "kokoro") kokoro = v.ID;
  }
  ASSERT_FALSE(kokoro.empty());
  auto engine = std::make_shared<vetest::FakeSpeechEngine>();
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    f_.svc.setActiveTTSLocked(engine, kokoro);
  }
  ASSERT_FALSE(f_.svc.StartTTSCapture(Out().string()));
  std::shared_ptr<engine::SampleBlockQueue> queue = engine->capture;
  ASSERT_TRUE(queue);
  ASSERT_TRUE(queue->TrySend(std::vector<float>(100, 0.5f)));
  // The writer task appends as blocks come; wait for it before finishing the file.
  fs::path file;
  for (const auto& e : fs::directory_iterator(Out())) file = e.path();
  for (int i = 0; i < 500 && fs::file_size(file) < 244; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(f_.svc.StopTTSCapture());
  // The engine still holds the queue mid-utterance: its pushes go nowhere.
  EXPECT_FALSE(queue->TrySend(std::vector<float>(10, 0.1f)));
  f_.svc.waitForTasks();
  const std::string bytes = Read(file);
  ASSERT_EQ(bytes.size(), 244u);
  EXPECT_EQ(U32(bytes, 24), 24000u);
  EXPECT_EQ(U32(bytes, 28), 48000u);
  EXPECT_EQ(U32(bytes, 40), 200u);
  EXPECT_EQ(uint8_t(bytes[44]) | uint8_t(bytes[45]) << 8, 16383);  // 0.5 × 32767, cut towards zero
}

TEST_F(SpeechCaptureTest, RestartFinishesTheFirstFile) {
  ASSERT_FALSE(f_.svc.StartTTSCapture(Out().string()));
  std::this_thread::sleep_for(5ms);  // file names carry milliseconds
  ASSERT_FALSE(f_.svc.StartTTSCapture(Out().string()));
  const std::string first = f_.svc.GetLastTTSCapturePath();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(fs::file_size(first), 44u);
  ASSERT_FALSE(f_.svc.StopTTSCapture());
  EXPECT_NE(f_.svc.GetLastTTSCapturePath(), first);
  f_.svc.waitForTasks();
}

TEST_F(SpeechCaptureTest, UncreatableFolder) {
  std::ofstream(f_.dir.path() / "file") << "x";
  base::Error err = f_.svc.StartTTSCapture((f_.dir.path() / "file" / "sub").string());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("start tts capture: failed to create output directory: ")) << err.Message();
  EXPECT_FALSE(f_.svc.StopTTSCapture());
}

TEST_F(SpeechCaptureTest, ARelativeFolderIsRefusedAndNothingIsWritten) {
  for (const char* folder : {"x", "1.0", "", "./rec"}) {
    base::Error err = f_.svc.StartTTSCapture(folder);
    ASSERT_TRUE(err) << folder;
    EXPECT_NE(err.Message().find("capture folder must be an absolute path"), std::string::npos) << err.Message();
  }
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("1.0"));
  EXPECT_FALSE(fs::exists("rec"));
}

}  // namespace
}  // namespace ombrel::app
