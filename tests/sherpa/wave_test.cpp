#include "sherpa/wave.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "testing/test_support.h"

namespace ombrel::sherpa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds WAV bytes chunk by chunk, so tests can shape headers that writers really produce.
class WavBuilder {
 public:
  WavBuilder& Chunk(std::string_view id, const std::string& body, uint32_t declared_size = 0) {
    chunks_ += id;
    U32(chunks_, declared_size ? declared_size : static_cast<uint32_t>(body.size()));
    chunks_ += body;
    if (body.size() % 2) chunks_ += '\0';
    return *this;
  }
  WavBuilder& Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return Chunk("fmt ", FmtBody(tag, channels, rate, bits));
  }
  // WAVE_FORMAT_EXTENSIBLE, as sox writes by default; sub_tag is the GUID's leading tag.
  WavBuilder& FmtExtensible(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string b = FmtBody(0xFFFE, channels, rate, bits);
    U16(b, 22);
    U16(b, bits);
    U32(b, 4);
    U16(b, sub_tag);
    b += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return Chunk("fmt ", b);
  }
  WavBuilder& Samples(std::initializer_list<int16_t> samples, uint32_t declared_size = 0) {
    std::string b;
    for (int16_t s : samples) U16(b, static_cast<uint16_t>(s));
    return Chunk("data", b, declared_size);
  }
  std::string Bytes() const {
    std::string out = "RIFF";
    U32(out, static_cast<uint32_t>(4 + chunks_.size()));
    return out + "WAVE" + chunks_;
  }

 private:
  static void U16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void U32(std::string& s, uint32_t v) {
    U16(s, static_cast<uint16_t>(v & 0xFFFF));
    U16(s, static_cast<uint16_t>(v >> 16));
  }
  static std::string FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::string b;
    U16(b, tag);
    U16(b, channels);
    U32(b, rate);
    U32(b, rate * channels * bits / 8);
    U16(b, static_cast<uint16_t>(channels * bits / 8));
    U16(b, bits);
    return b;
  }
  std::string chunks_;
};

base::Result<Wave> Parse(const std::string& bytes) {
  return ParseWave(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(WaveTest, ConvertsSamplesByDividingBy32768) {
  auto wave = Parse(WavBuilder().Fmt(1, 1, 16000, 16).Samples({0, 16384, -32768, 32767}).Bytes());
  ASSERT_TRUE(wave) << wave.error().Message();
  EXPECT_EQ(wave->sample_rate, 16000);
  EXPECT_THAT(wave->samples, ElementsAre(0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f));
}

TEST(WaveTest, ToleratesHeadersThatWritersProduce) {
  struct Case {
    std::string name;
    std::string bytes;
    size_t samples;
  } cases[] = {
      {"odd-sized chunk before data is padded",
       WavBuilder().Fmt(1, 1, 16000, 16).Chunk("LIST", "abc").Samples({1, 2, 3}).Bytes(), 3},
      {"extensible PCM", WavBuilder().FmtExtensible(1, 1, 16000, 16).Samples({1, 2}).Bytes(), 2},
      {"data size left unset by a streaming writer",
       WavBuilder().Fmt(1, 1, 16000, 16).Samples({1, 2}, 0xFFFFFFFF).Bytes(), 2},
      {"odd trailing byte", WavBuilder().Fmt(1, 1, 16000, 16).Chunk("data", "abc").Bytes(), 1},
      {"no samples", WavBuilder().Fmt(1, 1, 16000, 16).Samples({}).Bytes(), 0},
  };
  for (const auto& c : cases) {
    auto wave = Parse(c.bytes);
    ASSERT_TRUE(wave) << c.name << ": " << wave.error().Message();
    EXPECT_EQ(wave->samples.size(), c.samples) << c.name;
  }
}

TEST(WaveTest, RefusesEverythingButMono16kHz16BitPcm) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"stereo", WavBuilder().Fmt(1, 2, 16000, 16).Samples({1, 2}).Bytes(),
       "unsupported WAV format: 16000 Hz, 2 channel(s), 16-bit PCM (tag 1); want 16000 Hz, 1 "
       "channel, 16-bit PCM"},
      {"44.1 kHz", WavBuilder().Fmt(1, 1, 44100, 16).Samples({1}).Bytes(), "44100 Hz"},
      {"8-bit", WavBuilder().Fmt(1, 1, 16000, 8).Samples({1}).Bytes(), "8-bit PCM"},
      {"float", WavBuilder().Fmt(3, 1, 16000, 32).Samples({1, 2}).Bytes(), "32-bit float (tag 3)"},
      {"extensible float", WavBuilder().FmtExtensible(3, 1, 16000, 32).Samples({1}).Bytes(),
       "32-bit float (tag 3)"},
      {"not RIFF", std::string("RIFX\0\0\0\0WAVE", 12), "not a RIFF WAVE file"},
      {"too short", "RIFF", "not a RIFF WAVE file"},
      {"short fmt", WavBuilder().Chunk("fmt ", "abcd").Bytes(),
       "fmt chunk of 4 bytes is too short"},
      {"no fmt", WavBuilder().Chunk("LIST", "ab").Bytes(), "no fmt chunk"},
      {"data first", WavBuilder().Samples({1}).Fmt(1, 1, 16000, 16).Bytes(),
       "data chunk before fmt"},
      {"no data", WavBuilder().Fmt(1, 1, 16000, 16).Bytes(), "no data chunk"},
  };
  for (const auto& c : cases) {
    auto wave = Parse(c.bytes);
    ASSERT_FALSE(wave) << c.name;
    EXPECT_THAT(wave.error().Message(), HasSubstr(c.error)) << c.name;
  }
}

TEST(WaveTest, ReadWaveNamesTheFileInErrors) {
  testing::TempDir dir;
  auto good = dir / "good.wav";
  testing::WriteFile(good, WavBuilder().Fmt(1, 1, 16000, 16).Samples({100, -100}).Bytes());
  auto wave = ReadWave(good);
  ASSERT_TRUE(wave) << wave.error().Message();
  EXPECT_EQ(wave->samples.size(), 2u);

  auto stereo = dir / "stereo.wav";
  testing::WriteFile(stereo, WavBuilder().Fmt(1, 2, 16000, 16).Samples({1, 2}).Bytes());
  auto err = ReadWave(stereo);
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().Message(),
              HasSubstr(fmt::format("read WAV \"{}\": unsupported WAV format", stereo.string())));
  EXPECT_THAT(ReadWave(dir / "missing.wav").error().Message(), HasSubstr("missing.wav"));
}

}  // namespace
}  // namespace ombrel::sherpa
