// Virtual audio: uploads land owner-only in a folder of this user and never through a link;
// the file plays in place of the microphone only while the engine runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/speech/voice_fakes.h"
#include "app/voiceengine/voice_engine_harness.h"
#include "engine/audio/wav_header.h"
#include "engine/fakes/pipeline_peer.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned Mode(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class VirtualAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = f_.dir.path() / "run";
    fs::create_directories(run_);
    fs::permissions(run_, fs::perms::owner_all);
    VoiceEngineServiceTestPeer::audioDevices(f_.svc).runtimeDir = [this] { return base::Result<fs::path>(run_); };
  }
  fs::path Folder() const { return run_ / "ombrel-virtual-audio"; }
  fs::path run_;
  vetest::ServiceFixture f_;
};

TEST_F(VirtualAudioTest, UploadNamesAndModes) {
  struct Case {
    std::string given, saved;
  } cases[] = {
      {"take1.WAV", "take1.WAV"}, {"take1.mp3", "take1.mp3.wav"}, {"a/b/c.wav", "c.wav"},
      {"..\\up\\x", "x.wav"},     {"", "upload.wav"},             {"//", "upload.wav"},
      {".", "upload.wav"},
  };
  for (const Case& c : cases) {
    auto path = f_.svc.UploadVirtualAudio("RIFF" + c.given, c.given);
    ASSERT_TRUE(path) << c.given << ": " << path.error().Message();
    EXPECT_EQ(fs::path(*path), Folder() / c.saved) << c.given;
    EXPECT_EQ(Read(*path), "RIFF" + c.given);
    EXPECT_EQ(Mode(*path), 0600u);
  }
  EXPECT_EQ(Mode(Folder()), 0700u);
  // The same name again replaces the earlier upload.
  auto again = f_.svc.UploadVirtualAudio("second", "take1.WAV");
  ASSERT_TRUE(again);
  EXPECT_EQ(Read(*again), "second");
  EXPECT_EQ(f_.svc.UploadVirtualAudio("", "x.wav").error().Message(), "empty audio data");
}

TEST_F(VirtualAudioTest, PlantedLinksAreRefused) {
  fs::create_directories(Folder());
  const fs::path outside = f_.dir.path() / "victim";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, Folder() / "evil.wav");
  auto r = f_.svc.UploadVirtualAudio("bytes", "evil.wav");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to save virtual audio file: ")) << r.error().Message();
  EXPECT_EQ(Read(outside), "keep");

  // The folder itself as a link.
  fs::remove_all(Folder());
  fs::create_directories(f_.dir.path() / "elsewhere");
  fs::create_directory_symlink(f_.dir.path() / "elsewhere", Folder());
  r = f_.svc.UploadVirtualAudio("bytes", "take.wav");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to create virtual audio directory: ")) << r.error().Message();
  EXPECT_FALSE(fs::exists(f_.dir.path() / "elsewhere" / "take.wav"));
}

TEST_F(VirtualAudioTest, LooseFolderModesAreTightened) {
  fs::create_directories(Folder());
  fs::permissions(Folder(), fs::perms::all);
  ASSERT_TRUE(f_.svc.UploadVirtualAudio("x", "a.wav"));
  EXPECT_EQ(Mode(Folder()), 0700u);
}

TEST_F(VirtualAudioTest, StartAndStopNeedTheEngine) {
  base::Error err = f_.svc.StartVirtualAudio((f_.dir.path() / "none.wav").string());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("virtual audio file not found: ")) << err.Message();
  auto path = f_.svc.UploadVirtualAudio("RIFF", "take.wav");
  ASSERT_TRUE(path);
  EXPECT_EQ(f_.svc.StartVirtualAudio(*path).Message(), "voice engine is not running");
  EXPECT_EQ(f_.svc.StopVirtualAudio().Message(), "voice engine is not running");
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), "");

  f_.svc.SetVirtualAudioPath("/some/file.wav");
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), "/some/file.wav");
  f_.svc.SetVirtualAudioPath("");

  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, vetest::BarePipeline());
  }
  ASSERT_FALSE(f_.svc.StartVirtualAudio(*path));
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), *path);
  EXPECT_EQ(f_.svc.StopVirtualAudio().Message(), "audio context not initialized");
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), *path);
  VoiceEngineServiceTestPeer::resources(f_.svc).malgoCtx = platform::NewNullAudioContext();
  ASSERT_FALSE(f_.svc.StopVirtualAudio());
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), "");
}

TEST_F(VirtualAudioTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  // A listening engine starts the new capture at once, under the service lock.
  auto pipeline = vetest::BarePipeline();
  ASSERT_FALSE(pipeline->SetCaptureProvider(std::make_shared<vetest::FakeCapture>()));
  engine::PipelineTestPeer(*pipeline).SetState(engine::EngineState::kListening);
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, pipeline);
  }
  fs::create_directories(Folder());
  const fs::path fifo = Folder() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto started = std::async(std::launch::async, [&] { return f_.svc.StartVirtualAudio(fifo.string()); });
  if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Blocked in open with the service lock held: a writer lets it go so the test can end.
    const int w = ::open(fifo.c_str(), O_WRONLY);
    if (w >= 0) ::close(w);
    started.wait();
    FAIL() << "StartVirtualAudio waited for a writer of the FIFO";
  }
  const base::Error err = started.get();
  EXPECT_EQ(err.Message(), "virtual audio file not found: not a regular file");
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), "");
}

TEST_F(VirtualAudioTest, AnUploadNameWithANulIsRefused) {
  auto r = f_.svc.UploadVirtualAudio("RIFF", std::string("take\0other.wav", 14));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to save virtual audio file: invalid file name");
  EXPECT_FALSE(fs::exists(Folder() / "take"));
  EXPECT_FALSE(fs::exists(Folder() / "take.wav"));
}

// A canonical header at this rate, then a little silence.
std::string Wav(uint32_t rate) {
  auto header = audio::buildWAVHeader(3200, rate);
  return std::string(header.begin(), header.end()) + std::string(3200, '\0');
}

TEST_F(VirtualAudioTest, WrongFormatKeepsTheMicrophone) {
  auto pipeline = vetest::BarePipeline();
  auto mic = std::make_shared<vetest::FakeCapture>();
  ASSERT_FALSE(pipeline->SetCaptureProvider(mic));
  engine::PipelineTestPeer(*pipeline).SetState(engine::EngineState::kListening);
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(f_.svc).mu);
    VoiceEngineServiceTestPeer::setPipelineLocked(f_.svc, pipeline);
  }
  auto cd = f_.svc.UploadVirtualAudio(Wav(44100), "cd.wav");
  ASSERT_TRUE(cd);
  base::Error err = f_.svc.StartVirtualAudio(*cd);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("file_capture: unsupported format, expected 16kHz mono S16 PCM"), std::string::npos)
      << err.Message();
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), "");
  EXPECT_TRUE(mic->running);  // the previous capture is back

  auto good = f_.svc.UploadVirtualAudio(Wav(16000), "take1.mp3");
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->ends_with("take1.mp3.wav"));
  ASSERT_FALSE(f_.svc.StartVirtualAudio(*good));
  EXPECT_FALSE(mic->running);
  EXPECT_EQ(f_.svc.GetVirtualAudioPath(), *good);
}

}  // namespace
}  // namespace ombrel::app
