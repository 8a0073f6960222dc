// WAV playback through the audio layer, on the null back-end with a record of what the device
// was handed.
#include "engine/tts/sound/playback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/audio/device_id.h"
#include "engine/tts/sound/wav.h"
#include "recording_audio.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;
using testing::RecordingAudioContext;
using testing::Samples16;

std::string WriteWAV(const ombrel::testing::TempDir& dir, const std::vector<uint8_t>& wav,
                     const std::string& name = "a.wav") {
  std::string bytes(wav.begin(), wav.end());
  ombrel::testing::WriteFile(dir / name, bytes);
  return (dir / name).string();
}

std::vector<uint8_t> Tone16(size_t silent, size_t loud, int16_t level, uint32_t rate = 16000) {
  std::vector<int16_t> s(silent, 0);
  s.insert(s.end(), loud, level);
  return EncodeWAVS16LE(std::span<const int16_t>(s), rate);
}

TEST(PlaybackTest, LeadingSilenceDelaysTheStartUntilTheFirstAudibleSampleIsHanded) {
  ombrel::testing::TempDir dir;
  RecordingAudioContext audio;
  // 30 ms of silence, then 20 ms at a level.
  const std::string path = WriteWAV(dir, Tone16(480, 320, 1000));
  int started = 0;
  std::vector<int16_t> at_start;
  base::Error err = playWAVFileWithVolumeAndPlaybackStarted(
      base::Context::Background(), &audio, path, 100, [&] {
        ++started;
        at_start = Samples16(audio.played());
      });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(started, 1);
  // When the callback ran, the device already held the first non-zero sample.
  ASSERT_GE(at_start.size(), 481u);
  EXPECT_EQ(at_start[479], 0);
  EXPECT_EQ(at_start[480], 1000);
  const std::vector<int16_t> played = Samples16(audio.played());
  ASSERT_GE(played.size(), 800u);
  EXPECT_EQ(std::count(played.begin(), played.begin() + 800, 1000), 320);
  EXPECT_EQ(audio.opened().sample_rate, 16000u);
  EXPECT_EQ(audio.opened().format, platform::SampleFormat::kS16);
  EXPECT_EQ(audio.opened().channels, 1u);
}

TEST(PlaybackTest, VolumeScalesWhatIsPlayedAndSilenceNeverStarts) {
  ombrel::testing::TempDir dir;
  const std::string path = WriteWAV(dir, Tone16(0, 160, 1000));
  {
    RecordingAudioContext audio;
    ASSERT_FALSE(PlayWAVFileWithVolume(base::Context::Background(), &audio, path, 50));
    EXPECT_EQ(Samples16(audio.played())[0], 500);
  }
  RecordingAudioContext audio;
  int started = 0;
  ASSERT_FALSE(playWAVFileWithVolumeAndPlaybackStarted(base::Context::Background(), &audio, path,
                                                       0, [&] { ++started; }));
  EXPECT_EQ(started, 0);
  for (int16_t s : Samples16(audio.played())) ASSERT_EQ(s, 0);
}

TEST(PlaybackTest, AnEmptyFileEndsAtTheFirstCallbackAndTrailingBytesAreNotPlayed) {
  ombrel::testing::TempDir dir;
  RecordingAudioContext audio;
  int started = 0;
  const std::string empty = WriteWAV(dir, EncodeWAVS16LE(std::span<const uint8_t>(), 16000));
  ASSERT_FALSE(playWAVFileWithVolumeAndPlaybackStarted(base::Context::Background(), &audio, empty,
                                                       100, [&] { ++started; }));
  EXPECT_EQ(started, 0);
  EXPECT_GE(audio.callbacks(), 1);

  // The data size covers 2 samples; the 2 after them are not sound.
  std::vector<uint8_t> wav = Tone16(0, 4, 700);
  wav[40] = 4;
  RecordingAudioContext short_audio;
  ASSERT_FALSE(PlayWAVFileWithVolume(base::Context::Background(), &short_audio,
                                     WriteWAV(dir, wav, "short.wav"), 100));
  const std::vector<int16_t> played = Samples16(short_audio.played());
  EXPECT_EQ(std::count(played.begin(), played.end(), 700), 2);
}

TEST(PlaybackTest, FloatFilesPlayAsFloats) {
  ombrel::testing::TempDir dir;
  RecordingAudioContext audio;
  const std::vector<float> s(240, 0.25f);
  ASSERT_FALSE(PlayWAVFileWithVolume(base::Context::Background(), &audio,
                                     WriteWAV(dir, EncodeWAVFloat32(s, 24000)), 100));
  EXPECT_EQ(audio.opened().format, platform::SampleFormat::kF32);
  EXPECT_EQ(audio.opened().sample_rate, 24000u);
  const std::vector<uint8_t> played = audio.played();
  float first;
  std::memcpy(&first, played.data(), 4);
  EXPECT_EQ(first, 0.25f);
}

TEST(PlaybackTest, RefusalsComeBeforeAnyDeviceIsOpened) {
  ombrel::testing::TempDir dir;
  RecordingAudioContext audio;
  const auto bg = base::Context::Background();
  std::vector<uint8_t> stereo = Tone16(0, 4, 1);
  stereo[22] = 2;
  std::vector<uint8_t> pcm24 = Tone16(0, 4, 1);
  pcm24[34] = 24;
  const std::string good = WriteWAV(dir, Tone16(0, 4, 1), "good.wav");

  EXPECT_THAT(PlayWAVFileWithVolume(bg, &audio, (dir / "missing.wav").string(), 100).Message(),
              HasSubstr("read wav: "));
  EXPECT_EQ(PlayWAVFileWithVolume(bg, &audio, WriteWAV(dir, stereo, "s.wav"), 100).Message(),
            "speech wav must be mono");
  EXPECT_EQ(PlayWAVFileWithVolume(bg, &audio, WriteWAV(dir, pcm24, "p.wav"), 100).Message(),
            "unsupported wav format 1/24");
  EXPECT_EQ(PlayWAVFileWithVolume(bg, nullptr, good, 100).Message(),
            "malgo context not initialized");
  EXPECT_EQ(PlayWAVFileWithVolumeOnDevice(bg, &audio, good, 100, "nope").Message(),
            "output audio device \"nope\" not found");
  auto [ended, cancel] = base::WithCancel(bg);
  cancel();
  EXPECT_TRUE(base::Is(PlayWAVFileWithVolume(ended, &audio, good, 100), base::ContextCanceled()));
  EXPECT_EQ(audio.opens(), 0);
}

TEST(PlaybackTest, DevicesAreMatchedByIDTextOrName) {
  ombrel::testing::TempDir dir;
  const std::string path = WriteWAV(dir, Tone16(0, 16, 1));
  const platform::AudioDeviceInfo speakers{platform::AudioDeviceIDFromName("sink.speakers"),
                                           "Speakers"};
  const platform::AudioDeviceInfo headset{platform::AudioDeviceIDFromName("sink.headset"),
                                          "Headset"};
  const auto bg = base::Context::Background();

  for (const std::string id : {"", "default"}) {
    RecordingAudioContext audio;
    ASSERT_FALSE(PlayWAVFileWithVolumeOnDevice(bg, &audio, path, 100, id));
    EXPECT_EQ(audio.listings(), 0) << id;  // the default device needs no listing
    EXPECT_EQ(audio.opened_device(), "") << id;
  }
  for (const std::string& id : {audio::DeviceIDText(headset.id), std::string("Headset")}) {
    RecordingAudioContext audio;
    audio.SetPlaybackDevices({speakers, headset});
    ASSERT_FALSE(PlayWAVFileWithVolumeOnDevice(bg, &audio, path, 100, id));
    EXPECT_EQ(audio.opened_device(), "sink.headset") << id;
  }
  const std::vector<platform::AudioDeviceInfo> twice{speakers, headset, speakers};
  auto found = playbackDeviceIDPointer("Speakers", twice);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, &twice[0]);  // the first match wins
  found = playbackDeviceIDPointer("default", twice);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, nullptr);
}

TEST(PlaybackTest, CancellingEndsPlaybackWithTheContextsError) {
  ombrel::testing::TempDir dir;
  RecordingAudioContext audio;
  const std::string path = WriteWAV(dir, Tone16(0, 16000 * 5, 900));  // 5 s
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::atomic<int> started{0};
  std::thread stopper;
  const auto began = std::chrono::steady_clock::now();
  base::Error err = playWAVFileWithVolumeAndPlaybackStarted(ctx, &audio, path, 100, [&] {
    ++started;
    stopper = std::thread([c = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c();
    });
  });
  stopper.join();
  EXPECT_TRUE(base::Is(err, base::ContextCanceled())) << err.Message();
  EXPECT_EQ(started.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  // The device is gone: nothing more is handed over.
  const int callbacks = audio.callbacks();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(audio.callbacks(), callbacks);
}

TEST(PlaybackTest, BytesPlayFromATemporaryFileThatIsAlwaysRemoved) {
  ombrel::testing::TempDir tmp;
  const ombrel::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  RecordingAudioContext audio;
  int started = 0;
  ASSERT_FALSE(playWAVBytesWithPlaybackStarted(base::Context::Background(), &audio,
                                               Tone16(10, 10, 5), [&] { ++started; }));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(Samples16(audio.played())[10], 5);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread stopper([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c();
  });
  EXPECT_TRUE(base::Is(playWAVBytesWithPlaybackStarted(ctx, &audio, Tone16(0, 160000, 5), nullptr),
                       base::ContextCanceled()));
  stopper.join();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(PlaybackTest, TheWaitCallsTheStartOnceAndEndsWithTheContext) {
  std::atomic<uint32_t> m{0};
  int started = 0;
  std::thread feeder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m = 3;
  });
  EXPECT_FALSE(waitForPCMOutput(base::Context::Background(), std::chrono::milliseconds(5),
                                [&] { return m.load(); }, [&] { ++started; }));
  feeder.join();
  EXPECT_EQ(started, 1);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The callback may end the playback: its context's error wins over the milestone.
  EXPECT_TRUE(base::Is(
      waitForPCMOutput(ctx, std::chrono::milliseconds(5), [] { return 3u; }, [c = cancel] { c(); }),
      base::ContextCanceled()));
}

}  // namespace
}  // namespace ombrel::tts
