#include "engine/audio/tts_file_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time/fake_clock.h"
#include "engine/audio/wav_fixtures.h"

namespace ombrel::audio {
namespace {

using namespace std::chrono_literals;
using ombrel::testing::ReadFile;
using ombrel::testing::TempDir;
using ombrel::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

uint32_t U32At(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 16 |
         uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
}

class TTSFileWriterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // File names are in local time; pin the zone so they are known.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  TempDir dir_;
  base::FakeClock clock_;  // 2024-01-01 00:00:00 UTC
  std::string out_ = (dir_ / "recordings" / "nested").string();
  TTSFileWriter writer_{out_, 16000, clock_};
};

TEST_F(TTSFileWriterTest, RecordingHasCanonicalHeaderAndRIFFSizes) {
  auto path = writer_.StartCapture();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, out_ + "/tts-capture-20240101-000000.000.wav");
  EXPECT_EQ(writer_.GetLastCapturePath(), *path);
  std::vector<float> samples(24000, 0.25f);  // 48,000 bytes
  ASSERT_FALSE(writer_.WriteSamples(std::span(samples).first(10000)));
  ASSERT_FALSE(writer_.WriteSamples(std::span(samples).subspan(10000)));
  ASSERT_FALSE(writer_.StopCapture());

  std::string b = ReadFile(*path);
  ASSERT_EQ(b.size(), 44u + 48000u);
  const std::string want_header(
      "RIFF\xa4\xbb\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
      "\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00"
      "data\x80\xbb\x00\x00",
      44);
  EXPECT_EQ(b.substr(0, 44), want_header);
  EXPECT_EQ(U32At(b, 4), 48036u);
  EXPECT_EQ(U32At(b, 28), 32000u);
  EXPECT_EQ(U32At(b, 40), 48000u);
  EXPECT_EQ(writer_.GetLastCapturePath(), *path);  // kept after the stop
}

TEST_F(TTSFileWriterTest, SamplesAreScaledBy32767AndClampedSymmetrically) {
  auto path = writer_.StartCapture();
  ASSERT_TRUE(path);
  std::vector<float> in{1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f, 0.0f, 1e-5f};
  ASSERT_FALSE(writer_.WriteSamples(in));
  ASSERT_FALSE(writer_.StopCapture());
  EXPECT_THAT(testing::SamplesAfterHeader(ReadFile(*path)),
              ElementsAre(32767, -32767, 32767, -32767, 16383, -16383, 0, 0));
}

TEST_F(TTSFileWriterTest, StopWithNothingWrittenLeavesAnEmptyValidFile) {
  auto path = writer_.StartCapture();
  ASSERT_TRUE(path);
  ASSERT_FALSE(writer_.StopCapture());
  std::string b = ReadFile(*path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(U32At(b, 4), 36u);
  EXPECT_EQ(U32At(b, 40), 0u);
  EXPECT_EQ(b.substr(36, 4), "data");
}

TEST_F(TTSFileWriterTest, FileNameCarriesMilliseconds) {
  clock_.Advance(13h + 4min + 5s + 67ms);
  auto path = writer_.StartCapture();
  ASSERT_TRUE(path);
  EXPECT_EQ(std::filesystem::path(*path).filename(), "tts-capture-20240101-130405.067.wav");
  ASSERT_FALSE(writer_.StopCapture());
}

TEST_F(TTSFileWriterTest, RecordingsAreNewOwnerOnlyFiles) {
  auto path = writer_.StartCapture();
  ASSERT_TRUE(path);
  struct stat st;
  ASSERT_EQ(stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(out_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_FALSE(writer_.StopCapture());
}

TEST_F(TTSFileWriterTest, NeverOverwritesARecordingOfTheSameName) {
  auto first = writer_.StartCapture();
  ASSERT_TRUE(first);
  std::vector<float> one{0.5f};
  ASSERT_FALSE(writer_.WriteSamples(one));
  ASSERT_FALSE(writer_.StopCapture());
  const std::string kept = ReadFile(*first);

  // Started within the same millisecond: same name.
  auto second = writer_.StartCapture();
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().Message(),
              HasSubstr("failed to create file: open " + *first + ": File exists"));
  EXPECT_EQ(ReadFile(*first), kept);
  EXPECT_EQ(writer_.WriteSamples(one).Message(), "no capture in progress");

  // A file someone else put there is left alone too.
  clock_.Advance(1ms);
  std::string other = out_ + "/tts-capture-20240101-000000.001.wav";
  WriteFile(other, "not ours");
  EXPECT_FALSE(writer_.StartCapture());
  EXPECT_EQ(ReadFile(other), "not ours");
}

TEST_F(TTSFileWriterTest, OperationsOutOfOrderAreRefused) {
  std::vector<float> one{0.5f};
  EXPECT_EQ(writer_.WriteSamples(one).Message(), "no capture in progress");
  EXPECT_EQ(writer_.StopCapture().Message(), "no capture in progress");
  EXPECT_EQ(writer_.GetLastCapturePath(), "");
  ASSERT_TRUE(writer_.StartCapture());
  clock_.Advance(1s);
  auto again = writer_.StartCapture();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "capture already in progress");
  ASSERT_FALSE(writer_.StopCapture());
  EXPECT_EQ(writer_.StopCapture().Message(), "no capture in progress");
}

TEST_F(TTSFileWriterTest, OutputFolderThatCannotBeMadeIsReported) {
  WriteFile(dir_ / "file", "x");
  TTSFileWriter writer((dir_ / "file" / "sub").string(), 16000, clock_);
  auto path = writer.StartCapture();
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().Message(), HasSubstr("failed to create output directory: mkdir "));
}

}  // namespace
}  // namespace ombrel::audio
