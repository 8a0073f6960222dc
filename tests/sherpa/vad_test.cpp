#include "sherpa/vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sherpa/model_file.h"
#include "sherpa/speech_fixture.h"
#include "sherpa/wave.h"
#include "testing/test_support.h"

namespace ombrel::sherpa {
namespace {

using ::testing::HasSubstr;

VadConfig ConfigFor(const std::filesystem::path& model) {
  VadConfig c;
  c.model = model;
  return c;
}

std::filesystem::path SileroV5() {
  return testing::SourceDir() / "third_party/silero-vad/silero_vad_v5.onnx";
}

int64_t Ms(int64_t samples) { return samples * 1000 / kWaveSampleRate; }

std::vector<SpeechSegment> PopAll(VoiceActivityDetector& vad) {
  std::vector<SpeechSegment> out;
  while (auto s = vad.PopSegment()) out.push_back(std::move(*s));
  return out;
}

std::vector<testing::SpanMs> InMs(const std::vector<SpeechSegment>& segments) {
  std::vector<testing::SpanMs> out;
  for (const auto& s : segments) {
    out.push_back({Ms(s.start), Ms(s.start + static_cast<int64_t>(s.samples.size()))});
  }
  return out;
}

// Feeds samples [from, to) in pieces of chunk samples.
void Feed(VoiceActivityDetector& vad, const std::vector<float>& samples, size_t chunk,
          size_t from = 0, size_t to = std::numeric_limits<size_t>::max()) {
  to = std::min(to, samples.size());
  for (size_t at = from; at < to; at += chunk)
    EXPECT_FALSE(vad.AcceptWaveform(samples.data() + at, std::min(chunk, to - at)));
}

TEST(VadConfigTest, RefusesSettingsTheRuntimeWouldEndTheProcessOn) {
  EXPECT_FALSE(ValidateVadConfig(VadConfig{}));
  struct Case {
    std::string name;
    void (*edit)(VadConfig&);
    std::string error;
  } cases[] = {
      {"8 kHz", [](VadConfig& c) { c.sample_rate = 8000; }, "sample rate 8000, want 16000"},
      {"window 1024", [](VadConfig& c) { c.window_size = 1024; }, "window size 1024, want 512"},
      {"threshold 0 (read as default)", [](VadConfig& c) { c.threshold = 0; }, "threshold 0"},
      {"threshold 1", [](VadConfig& c) { c.threshold = 1; }, "threshold 1"},
      {"threshold NaN", [](VadConfig& c) { c.threshold = std::nanf(""); }, "threshold nan"},
      {"no min silence", [](VadConfig& c) { c.min_silence_duration = 0; },
       "min silence duration 0"},
      {"negative min speech", [](VadConfig& c) { c.min_speech_duration = -1; },
       "min speech duration -1"},
      {"infinite max speech", [](VadConfig& c) { c.max_speech_duration = INFINITY; },
       "max speech duration inf"},
      {"no threads", [](VadConfig& c) { c.num_threads = 0; }, "0 threads"},
      {"no buffer", [](VadConfig& c) { c.buffer_seconds = 0; }, "buffer of 0 seconds"},
      {"huge buffer", [](VadConfig& c) { c.buffer_seconds = 7200; }, "buffer of 7200 seconds"},
  };
  for (const auto& c : cases) {
    VadConfig config = ConfigFor(SileroV5());
    c.edit(config);
    EXPECT_THAT(ValidateVadConfig(config).Message(), HasSubstr(c.error)) << c.name;
    auto vad = NewVoiceActivityDetector(config);
    ASSERT_FALSE(vad) << c.name;
    EXPECT_THAT(vad.error().Message(), HasSubstr("create voice activity detector: " + c.error))
        << c.name;
  }
}

TEST(VadTest, UnusableModelFilesAreErrorsNotCrashes) {
  testing::TempDir dir;
  testing::WriteFile(dir / "empty.onnx", "");
  auto missing = NewVoiceActivityDetector(ConfigFor(dir / "missing.onnx"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ModelFileMissing()));
  EXPECT_THAT(missing.error().Message(), HasSubstr("create voice activity detector: model file \"" +
                                                   (dir / "missing.onnx").string()));
  // An empty file would make the runtime end the process while loading it.
  auto empty = NewVoiceActivityDetector(ConfigFor(dir / "empty.onnx"));
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().Message(), HasSubstr(": empty"));
  EXPECT_FALSE(NewVoiceActivityDetector(ConfigFor(dir.path())));
}

class SileroVadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::MakeSpeech(dir_.path(), testing::TwoPhrases(), &speech_));
    auto wave = ReadWave(speech_.wav);
    ASSERT_TRUE(wave) << wave.error().Message();
    wave_ = std::move(*wave);
  }

  VoiceActivityDetector NewVad(const std::filesystem::path& model = SileroV5()) {
    auto vad = NewVoiceActivityDetector(ConfigFor(model));
    EXPECT_TRUE(vad) << vad.error().Message();
    return std::move(*vad);
  }

  testing::TempDir dir_;
  testing::SpeechFile speech_;
  Wave wave_;
};

TEST_F(SileroVadTest, FindsEachPhraseWhateverTheChunkSize) {
  for (auto model : {SileroV5(), SileroV5().parent_path() / "silero_vad_legacy.onnx"}) {
    VoiceActivityDetector whole = NewVad(model);
    // One call: the wrapper must still see every window.
    EXPECT_FALSE(whole.AcceptWaveform(wave_.samples));
    EXPECT_FALSE(whole.Flush());
    std::vector<SpeechSegment> expected = PopAll(whole);
    EXPECT_TRUE(testing::SegmentsMatchSpans(InMs(expected), speech_.spans)) << model;
    for (const auto& s : expected) EXPECT_FALSE(s.samples.empty());

    for (size_t chunk : {160, 512, 4000}) {
      VoiceActivityDetector vad = NewVad(model);
      Feed(vad, wave_.samples, chunk);
      EXPECT_FALSE(vad.Flush());
      std::vector<SpeechSegment> got = PopAll(vad);
      ASSERT_EQ(got.size(), expected.size()) << model << " chunk " << chunk;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, expected[i].start) << model << " chunk " << chunk;
        EXPECT_EQ(got[i].samples, expected[i].samples) << model << " chunk " << chunk;
      }
    }
  }
}

TEST_F(SileroVadTest, SegmentSamplesAreTheInputAtTheirStart) {
  VoiceActivityDetector vad = NewVad();
  EXPECT_FALSE(vad.AcceptWaveform(wave_.samples));
  EXPECT_FALSE(vad.Flush());
  for (const auto& s : PopAll(vad)) {
    ASSERT_LE(s.start + static_cast<int64_t>(s.samples.size()),
              static_cast<int64_t>(wave_.samples.size()));
    EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), wave_.samples.begin() + s.start));
  }
}

TEST_F(SileroVadTest, FlushEndsTheSegmentUnderWay) {
  VoiceActivityDetector vad = NewVad();
  const testing::SpanMs& second = speech_.spans[1];
  const size_t cut =
      static_cast<size_t>((second.start_ms + second.end_ms) / 2 * kWaveSampleRate / 1000);
  Feed(vad, wave_.samples, 512, 0, cut);

  std::vector<SpeechSegment> first = PopAll(vad);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(vad.Detected());
  EXPECT_TRUE(vad.Empty());

  EXPECT_FALSE(vad.Flush());
  EXPECT_FALSE(vad.Detected());
  std::vector<SpeechSegment> rest = PopAll(vad);
  ASSERT_EQ(rest.size(), 1u);
  int64_t end = rest[0].start + static_cast<int64_t>(rest[0].samples.size());
  EXPECT_LE(end, static_cast<int64_t>(cut));
  EXPECT_GT(end, static_cast<int64_t>(cut) - 2 * 512);  // at most the partial window is held back
  EXPECT_TRUE(testing::SegmentsMatchSpans({InMs(first)[0], {Ms(rest[0].start), Ms(end)}},
                                          {speech_.spans[0], {second.start_ms, Ms(end)}}));
}

TEST_F(SileroVadTest, ResetDropsQueuedSpeechAndRestartsSampleIndices) {
  VoiceActivityDetector vad = NewVad();
  EXPECT_FALSE(vad.AcceptWaveform(wave_.samples));
  EXPECT_FALSE(vad.Flush());
  std::vector<SpeechSegment> first = PopAll(vad);
  ASSERT_EQ(first.size(), 2u);

  EXPECT_FALSE(vad.AcceptWaveform(wave_.samples));
  ASSERT_FALSE(vad.Empty());
  vad.Reset();
  EXPECT_TRUE(vad.Empty());
  EXPECT_FALSE(vad.PopSegment());

  EXPECT_FALSE(vad.AcceptWaveform(wave_.samples));
  EXPECT_FALSE(vad.Flush());
  std::vector<SpeechSegment> again = PopAll(vad);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].start, first[0].start);
  EXPECT_EQ(again[1].start, first[1].start);
}

TEST_F(SileroVadTest, SilenceGivesNoSegments) {
  VoiceActivityDetector vad = NewVad();
  std::vector<float> silence(3 * kWaveSampleRate, 0.0f);
  EXPECT_FALSE(vad.AcceptWaveform(silence));
  EXPECT_FALSE(vad.Flush());
  EXPECT_FALSE(vad.Detected());
  EXPECT_FALSE(vad.PopSegment());
}

}  // namespace
}  // namespace ombrel::sherpa
