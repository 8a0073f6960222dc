#include "engine/audio/file_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/time/fake_clock.h"
#include "engine/audio/block.h"
#include "engine/audio/wav_fixtures.h"
#include "engine/audio/wav_header.h"
#include "platform/errno_error.h"

namespace ombrel::audio {
namespace {

using namespace std::chrono_literals;
using ombrel::testing::ReadFile;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;
using ::testing::HasSubstr;

constexpr char kUnsupported[] = "file_capture: unsupported format, expected 16kHz mono S16 PCM";

struct Block {
  std::vector<int16_t> samples;
  double level;
  base::MonoTime at;
};

// Collects the blocks a capture delivers, and waits for them.
class Sink {
 public:
  explicit Sink(base::Clock& clock) : clock_(clock) {}
  engine::SamplesCallback Callback() {
    return [this](engine::SampleSpan s, double level) {
      std::lock_guard lock(mu_);
      blocks_.push_back({{s.begin(), s.end()}, level, clock_.Now()});
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return blocks_.size() >= n; });
  }
  std::vector<Block> blocks() {
    std::lock_guard lock(mu_);
    return blocks_;
  }

 private:
  base::Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Block> blocks_;
};

// Plays the whole file on the fake clock: each block is followed by a 10 ms wait.
void PlayOut(base::FakeClock& clock, Sink& sink, size_t blocks) {
  for (size_t i = 1; i <= blocks; ++i) {
    ASSERT_TRUE(sink.WaitFor(i)) << "block " << i;
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
    clock.Advance(10ms);
  }
}

std::string PCMFile(const std::vector<uint8_t>& data) {
  auto h = buildWAVHeader(static_cast<uint32_t>(data.size()), 16000);
  return std::string(h.begin(), h.end()) + std::string(data.begin(), data.end());
}

TEST(FileCaptureTest, OneSecondOfSpeechArrivesAsOneHundredBlocksTenMillisecondsApart) {
  TempDir dir;
  auto wav = dir / "speech.wav";
  ASSERT_TRUE(testing::MakeSpokenWav(wav, "-r 16000 -b 16 -e signed-integer"));
  const std::string bytes = ReadFile(wav);
  ASSERT_EQ(bytes.size(), 44u + 32000u);
  const std::vector<int16_t> want = testing::SamplesAfterHeader(bytes);

  base::FakeClock clock;
  Sink sink(clock);
  FileCapture capture(wav.string(), clock);
  capture.SetOnSamples(sink.Callback());
  ASSERT_FALSE(capture.Start("ignored"));
  PlayOut(clock, sink, 100);

  auto blocks = sink.blocks();
  ASSERT_EQ(blocks.size(), 100u);
  std::vector<int16_t> got;
  bool any_loud = false;
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].samples.size(), 160u) << i;
    EXPECT_EQ(blocks[i].level, BlockLevel(blocks[i].samples)) << i;
    any_loud = any_loud || blocks[i].level > 0.05;
    if (i > 0) {
      EXPECT_EQ(blocks[i].at - blocks[i - 1].at, 10ms) << i;
    }
    got.insert(got.end(), blocks[i].samples.begin(), blocks[i].samples.end());
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(any_loud);

  // The file has ended, but the capture counts as running until Stop.
  EXPECT_EQ(capture.Start("").Message(), "file_capture: already running");
  EXPECT_FALSE(capture.Stop());
  EXPECT_EQ(sink.blocks().size(), 100u);

  // Started again, it plays from the beginning.
  ASSERT_FALSE(capture.Start(""));
  ASSERT_TRUE(sink.WaitFor(101));
  EXPECT_EQ(sink.blocks()[100].samples, blocks[0].samples);
  EXPECT_FALSE(capture.Stop());
}

// Asked for longer blocks, the file is played in them at the same pace, every sample in order.
TEST(FileCaptureTest, LongerDeliveriesKeepEverySampleAndThePace) {
  TempDir dir;
  auto wav = dir / "speech.wav";
  ASSERT_TRUE(testing::MakeSpokenWav(wav, "-r 16000 -b 16 -e signed-integer"));
  const std::vector<int16_t> want = testing::SamplesAfterHeader(ReadFile(wav));
  ASSERT_EQ(want.size(), 16000u);
  struct Case {
    engine::CaptureDelivery delivery;
    size_t samples;
    std::chrono::microseconds interval;
  };
  for (const Case& c : {Case{engine::CaptureDelivery::kWindows, 1024, 64ms},
                        Case{engine::CaptureDelivery::kIdle, 1600, 100ms}}) {
    SCOPED_TRACE(c.samples);
    base::FakeClock clock;
    Sink sink(clock);
    FileCapture capture(wav.string(), clock);
    capture.SetOnSamples(sink.Callback());
    capture.SetDelivery(c.delivery);
    ASSERT_FALSE(capture.Start(""));
    const size_t n = (want.size() + c.samples - 1) / c.samples;
    for (size_t i = 1; i <= n; ++i) {
      ASSERT_TRUE(sink.WaitFor(i)) << "block " << i;
      ASSERT_TRUE(clock.BlockUntilWaiters(1));
      clock.Advance(c.interval);
    }
    const auto blocks = sink.blocks();
    ASSERT_EQ(blocks.size(), n);
    std::vector<int16_t> got;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n) {
        EXPECT_EQ(blocks[i].samples.size(), c.samples) << i;
      }
      if (i > 0) {
        EXPECT_EQ(blocks[i].at - blocks[i - 1].at, c.interval) << i;
      }
      got.insert(got.end(), blocks[i].samples.begin(), blocks[i].samples.end());
    }
    EXPECT_EQ(got, want);
    EXPECT_FALSE(capture.Stop());
  }
}

// The callback's own time (the fake clock moved on inside it) must not stretch the playback:
// blocks stay on the 10 ms grid from the start, and those a stall made late come at once.
TEST(FileCaptureTest, ASlowCallbackDoesNotSlowThePlayback) {
  struct Case {
    std::string name;
    std::vector<std::chrono::milliseconds> cost;  // the callback's time for each block
    std::vector<std::chrono::milliseconds> at;    // when each block arrives, from the first
  };
  const std::vector<Case> cases{
      {"6ms_each", {6ms, 6ms, 6ms, 6ms, 6ms}, {0ms, 10ms, 20ms, 30ms, 40ms}},
      {"stall_of_35ms", {35ms, 1ms, 1ms, 1ms, 1ms}, {0ms, 35ms, 36ms, 37ms, 40ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "a.wav", PCMFile(std::vector<uint8_t>(320 * c.cost.size(), 7)));
    base::FakeClock clock;
    Sink sink(clock);
    FileCapture capture((dir / "a.wav").string(), clock);
    const engine::SamplesCallback record = sink.Callback();
    size_t calls = 0;
    capture.SetOnSamples([&](engine::SampleSpan s, double level) {
      record(s, level);
      clock.Advance(c.cost[std::min(calls++, c.cost.size() - 1)]);
    });
    ASSERT_FALSE(capture.Start(""));
    // The clock moves 1 ms at a time whenever the playback waits for it.
    for (int step = 0; step < 1000 && sink.blocks().size() < c.cost.size(); ++step) {
      ASSERT_TRUE(clock.BlockUntilWaiters(1));
      clock.Advance(1ms);
    }
    const std::vector<Block> blocks = sink.blocks();
    ASSERT_EQ(blocks.size(), c.at.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].at - blocks[0].at, c.at[i]) << "block " << i;
    }
    EXPECT_FALSE(capture.Stop());
  }
}

TEST(FileCaptureTest, AnOddLastByteIsDropped) {
  TempDir dir;
  std::vector<uint8_t> data(323);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  WriteFile(dir / "odd.wav", PCMFile(data));

  base::FakeClock clock;
  Sink sink(clock);
  FileCapture capture((dir / "odd.wav").string(), clock);
  capture.SetOnSamples(sink.Callback());
  ASSERT_FALSE(capture.Start(""));
  PlayOut(clock, sink, 2);
  auto blocks = sink.blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].samples.size(), 160u);
  ASSERT_EQ(blocks[1].samples.size(), 1u);  // bytes 320 and 321; 322 is dropped
  EXPECT_EQ(blocks[1].samples[0], static_cast<int16_t>(320 % 256 | (321 % 256) << 8));
  EXPECT_FALSE(capture.Stop());
}

TEST(FileCaptureTest, RefusesEverythingButCanonical16kMono16BitPCM) {
  TempDir dir;
  auto spoken44k = dir / "speech44k.wav";
  ASSERT_TRUE(testing::MakeSpokenWav(spoken44k, "-r 44100 -b 16 -e signed-integer"));

  auto canonical = PCMFile(std::vector<uint8_t>(320, 0));
  auto with = [&](auto edit) {
    std::string s = canonical;
    edit(s);
    return s;
  };
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases{
      {"espeak_44100", ReadFile(spoken44k)},
      {"stereo", with([](std::string& s) { testing::PutU16(s, 22, 2); })},
      {"rate_44100", with([](std::string& s) { testing::PutU32(s, 24, 44100); })},
      {"8_bit", with([](std::string& s) { testing::PutU16(s, 34, 8); })},
      {"float", with([](std::string& s) {
         testing::PutU16(s, 20, 3);
         testing::PutU16(s, 34, 32);
       })},
      {"not_riff", with([](std::string& s) { s.replace(0, 4, "RIFX"); })},
      {"not_wave", with([](std::string& s) { s.replace(8, 4, "AVI "); })},
      // A chunk before "data" moves it away from its fixed place.
      {"list_chunk",
       with([](std::string& s) { s.insert(36, std::string("LIST\x04\x00\x00\x00INFO", 12)); })},
      {"header_cut_before_data", canonical.substr(0, 36)},
      {"header_cut_in_fmt", canonical.substr(0, 20)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto path = dir / (c.name + ".wav");
    if (c.name != "espeak_44100") WriteFile(path, c.bytes);
    if (c.name == "espeak_44100") path = spoken44k;
    FileCapture capture(path.string());
    EXPECT_EQ(capture.Start("").Message(), kUnsupported) << c.name;
    EXPECT_FALSE(capture.Stop());
  }
}

TEST(FileCaptureTest, MissingFileCannotBeOpened) {
  FileCapture capture("/nonexistent/speech.wav");
  base::Error err = capture.Start("");
  EXPECT_EQ(err.Message(),
            "file_capture: failed to open file: open /nonexistent/speech.wav: No such file or "
            "directory");
  // A failed start leaves the capture idle.
  EXPECT_NE(capture.Start("").Message(), "file_capture: already running");
}

TEST(FileCaptureTest, WhatIsNoRegularFileIsRefusedAtTheOpen) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // A folder, and a FIFO whose open would otherwise wait for a writer.
  for (const std::string& path : {dir.path().string(), (dir / "pipe.wav").string()}) {
    FileCapture capture(path);
    EXPECT_EQ(capture.Start("").Message(), "file_capture: failed to open file: not a regular file");
  }
}

TEST(FileCaptureTest, StopEndsAWaitingPlaybackAndNeverFails) {
  TempDir dir;
  WriteFile(dir / "a.wav", PCMFile(std::vector<uint8_t>(3200, 7)));
  base::FakeClock clock;
  Sink sink(clock);
  FileCapture capture((dir / "a.wav").string(), clock);
  EXPECT_FALSE(capture.Stop());  // not started
  capture.SetOnSamples(sink.Callback());
  ASSERT_FALSE(capture.Start(""));
  ASSERT_TRUE(sink.WaitFor(1));
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_FALSE(capture.Stop());  // returns without the clock moving
  EXPECT_EQ(sink.blocks().size(), 1u);
  EXPECT_FALSE(capture.Stop());
}

TEST(FileCaptureTest, TheCallbackMayStopTheCapture) {
  TempDir dir;
  WriteFile(dir / "a.wav", PCMFile(std::vector<uint8_t>(3200, 7)));
  base::FakeClock clock;
  FileCapture capture((dir / "a.wav").string(), clock);
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  capture.SetOnSamples([&](engine::SampleSpan, double) {
    std::lock_guard lock(mu);
    if (++calls == 1) {
      EXPECT_FALSE(capture.Stop());
    }
    cv.notify_all();
  });
  ASSERT_FALSE(capture.Start(""));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return calls >= 1; }));
  }
  // Stopped from its own callback, the playback ends by itself; a new one can start.
  EXPECT_FALSE(capture.Start(""));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return calls >= 2; }));
  }
  EXPECT_FALSE(capture.Stop());
}

TEST(FileCaptureTest, ListsNoDevices) {
  FileCapture capture("x.wav");
  EXPECT_TRUE(capture.ListInputDevices()->empty());
  EXPECT_TRUE(capture.ListOutputDevices()->empty());
}

}  // namespace
}  // namespace ombrel::audio
