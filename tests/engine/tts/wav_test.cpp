#include "engine/tts/sound/wav.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "crashlog/signal_handler.h"
#include "engine/tts/sound/wav_files.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
int16_t S16(const std::vector<uint8_t>& b, size_t i) {
  int16_t v;
  std::memcpy(&v, b.data() + kWAVHeaderSize + 2 * i, 2);
  return v;
}
float F32(const std::vector<uint8_t>& b, size_t i) {
  float v;
  std::memcpy(&v, b.data() + kWAVHeaderSize + 4 * i, 4);
  return v;
}

TEST(WAVEncodingTest, EmptyS16IsTheHeaderAlone) {
  const std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const uint8_t>(), 16000);
  const uint8_t want[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                            2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(std::memcmp(wav.data(), want, 44), 0);
}

TEST(WAVEncodingTest, S16KeepsTheBytesAndFloat32WritesIEEEBits) {
  const std::vector<uint8_t> pcm = {0x01, 0x80, 0xff, 0x7f, 0x00};  // a trailing odd byte too
  std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const uint8_t>(pcm), 22050);
  ASSERT_EQ(wav.size(), 49u);
  EXPECT_EQ(U32(wav, 4), 5u + 36);
  EXPECT_EQ(U32(wav, 40), 5u);
  EXPECT_EQ(U32(wav, 28), 44100u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));

  const float samples[] = {0.5f, -1.0f, 0.0f};
  wav = EncodeWAVFloat32(samples, 24000);
  ASSERT_EQ(wav.size(), 44u + 4 * 3);
  EXPECT_EQ(U16(wav, 20), 3);      // IEEE float
  EXPECT_EQ(U16(wav, 22), 1);      // mono
  EXPECT_EQ(U32(wav, 24), 24000u);
  EXPECT_EQ(U32(wav, 28), 4u * 24000);  // byte rate
  EXPECT_EQ(U16(wav, 32), 4);      // block align
  EXPECT_EQ(U16(wav, 34), 32);
  EXPECT_EQ(U32(wav, 40), 12u);
  EXPECT_EQ(F32(wav, 0), 0.5f);
  EXPECT_EQ(F32(wav, 1), -1.0f);
  EXPECT_FALSE(ValidateCanonicalWAV(wav));
}

TEST(WAVVolumeTest, ScalesLinearlyAndTruncatesTowardZero) {
  const int16_t in[] = {-32768, 3, -3, 32767, 100};
  std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const int16_t>(in), 16000);
  wav.push_back(0x55);  // a trailing partial sample stays
  ASSERT_FALSE(applyWAVVolume(wav, 50));
  EXPECT_EQ(S16(wav, 0), -16384);
  EXPECT_EQ(S16(wav, 1), 1);
  EXPECT_EQ(S16(wav, 2), -1);
  EXPECT_EQ(S16(wav, 3), 16383);
  EXPECT_EQ(S16(wav, 4), 50);
  EXPECT_EQ(wav.back(), 0x55);

  ASSERT_FALSE(applyWAVVolume(wav, -7));  // clamped to 0: silence
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(S16(wav, i), 0);

  const float f[] = {1.0f, -0.5f};
  std::vector<uint8_t> fw = EncodeWAVFloat32(f, 16000);
  ASSERT_FALSE(applyWAVVolume(fw, 25));
  EXPECT_EQ(F32(fw, 0), 0.25f);
  EXPECT_EQ(F32(fw, 1), -0.125f);
}

TEST(WAVVolumeTest, FullVolumeChangesAndTestsNothing) {
  std::vector<uint8_t> broken(50, 0xAB);  // no header at all
  const std::vector<uint8_t> copy = broken;
  EXPECT_FALSE(applyWAVVolume(broken, 100));
  EXPECT_FALSE(applyWAVVolume(broken, 250));  // clamped to 100
  EXPECT_EQ(broken, copy);

  std::vector<uint8_t> tiny(43, 0);
  EXPECT_EQ(applyWAVVolume(tiny, 100).Message(), "wav too short");

  std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const uint8_t>(), 16000);
  wav[40] = 10;  // data size beyond the file
  EXPECT_EQ(applyWAVVolume(wav, 50).Message(), "wav data exceeds file length");
  wav[40] = 0;
  wav[34] = 8;  // 8-bit
  EXPECT_EQ(applyWAVVolume(wav, 50).Message(), "unsupported wav format 1/8");
}

std::vector<uint8_t> WithField(std::vector<uint8_t> wav, size_t at, uint16_t v) {
  std::memcpy(wav.data() + at, &v, 2);
  return wav;
}

TEST(SpeechWAVTest, ReadsThePlayableFormsAndRefusesTheRest) {
  const int16_t s[] = {1, 2, 3};
  const std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const int16_t>(s), 16000);
  auto ok = ReadSpeechWAV(wav);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->data.size(), 6u);
  EXPECT_FALSE(ok->is_float());

  std::vector<uint8_t> longer = wav;  // bytes after the data are ignored
  longer[40] = 4;
  ok = ReadSpeechWAV(longer);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->data.size(), 4u);

  EXPECT_EQ(ReadSpeechWAV(std::span(wav).first(43)).error().Message(), "wav too short");
  EXPECT_EQ(ReadSpeechWAV(std::span(wav).first(48)).error().Message(),
            "wav data exceeds file length");
  EXPECT_EQ(ReadSpeechWAV(WithField(wav, 22, 2)).error().Message(), "speech wav must be mono");
  EXPECT_EQ(ReadSpeechWAV(WithField(wav, 34, 8)).error().Message(), "unsupported wav format 1/8");
  EXPECT_EQ(ReadSpeechWAV(WithField(wav, 34, 24)).error().Message(),
            "unsupported wav format 1/24");
  EXPECT_EQ(ReadSpeechWAV(WithField(wav, 20, 3)).error().Message(),
            "unsupported wav format 3/16");
}

TEST(SpeechWAVTest, OnlyCanonicalFilesAreKept) {
  const int16_t s[] = {1, 2, 3};
  const std::vector<uint8_t> wav = EncodeWAVS16LE(std::span<const int16_t>(s), 16000);
  EXPECT_FALSE(ValidateCanonicalWAV(wav));
  std::vector<uint8_t> truncated(wav.begin(), wav.end() - 1);
  EXPECT_TRUE(ValidateCanonicalWAV(truncated));
  std::vector<uint8_t> padded = wav;
  padded.push_back(0);  // data size no longer accounts for the file
  EXPECT_TRUE(ValidateCanonicalWAV(padded));
  std::vector<uint8_t> riff = wav;
  riff[4] += 1;
  EXPECT_TRUE(ValidateCanonicalWAV(riff));
  std::vector<uint8_t> tag = wav;
  tag[36] = 'D';
  EXPECT_TRUE(ValidateCanonicalWAV(tag));
  EXPECT_TRUE(ValidateCanonicalWAV(WithField(wav, 32, 4)));  // block align of a stereo file
  std::vector<uint8_t> norate = wav;
  std::memset(norate.data() + 24, 0, 8);
  EXPECT_TRUE(ValidateCanonicalWAV(norate));
  EXPECT_EQ(ValidateCanonicalWAV(EncodeWAVS16LE(std::span<const int16_t>(), 16000)).Message(),
            "wav holds no samples");
}

}  // namespace
// An interrupt ends the process without destructors; the speech file being played must not stay
// in the temporary folder.
TEST(TempWAVFileTest, AnInterruptRemovesTheFilesStillBeingPlayed) {
  testing::TempDir tmp;
  const std::string dir = tmp.path().string();
  EXPECT_EXIT(
      {
        setenv("TMPDIR", dir.c_str(), 1);
        crashlog::InstallSignalHandler();
        crashlog::SetInterruptCleanup(RemoveTempWAVFilesForExit);
        auto playing = TempWAVFile::Create(std::vector<uint8_t>(64, 1));
        auto other = TempWAVFile::Create(std::vector<uint8_t>(64, 2), "ombrel-piper-*.wav");
        if (!playing || !other || std::filesystem::is_empty(dir)) _exit(3);
        ::kill(::getpid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(1), "Received signal terminated");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(TempWAVFileTest, ADestructorAfterTheExitCleanUpRemovesNothingElse) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  std::filesystem::path kept;
  {
    auto file = TempWAVFile::Create(std::vector<uint8_t>(8, 0));
    ASSERT_TRUE(file) << file.error().Message();
    kept = file->path();
    RemoveTempWAVFilesForExit();
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Another program takes the freed name; this file's destructor must leave it.
    std::FILE* f = std::fopen(kept.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace ombrel::tts
