#include "engine/stt/offline_trim.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/stt/audio_samples.h"

namespace ombrel::stt {
namespace {

// n quiet samples (alternating ±399) with loud ones (±400, alternating) from first to last.
std::vector<int16_t> Utterance(size_t n, size_t first, size_t last) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    const bool loud = i >= first && i <= last;
    const int16_t v = loud ? 400 : 399;
    s[i] = i % 2 ? v : static_cast<int16_t>(-v);
  }
  return s;
}

TEST(LoudSampleTest, MagnitudeAbove399) {
  EXPECT_FALSE(IsLoudSample(399));
  EXPECT_FALSE(IsLoudSample(-399));
  EXPECT_FALSE(IsLoudSample(0));
  EXPECT_TRUE(IsLoudSample(400));
  EXPECT_TRUE(IsLoudSample(-400));
  EXPECT_TRUE(IsLoudSample(-32768));
}

TEST(TrimTest, KeepsThePadsAroundTheLoudPart) {
  struct Case {
    const char* name;
    size_t n, first, last;
    int64_t lead, tail;
    size_t want_start, want_end;
  };
  const Case cases[] = {
      {"multilingual transducer pads", 20000, 5000, 9000, 1920, 3840, 3080, 12841},
      {"whisper pads", 20000, 100, 200, 0, 1920, 100, 2121},
      {"tail bounded by the end", 3000, 100, 2000, 0, 1920, 100, 3000},
      {"lead bounded by the start", 3000, 1000, 1200, 1920, 0, 0, 1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> in = Utterance(c.n, c.first, c.last);
    std::vector<int16_t> want(in.begin() + static_cast<long>(c.want_start),
                              in.begin() + static_cast<long>(c.want_end));
    EXPECT_EQ(trimOfflineActiveSpeech(in, c.lead, c.tail), want);
  }
}

TEST(TrimTest, EdgeCases) {
  const std::vector<int16_t> quiet(1000, -399);
  EXPECT_TRUE(trimOfflineActiveSpeech({}, 10, 10).empty());
  EXPECT_TRUE(trimOfflineActiveSpeech(quiet, 10, 10).empty());
  EXPECT_EQ(trimOfflineActiveSpeech(quiet, 0, 0), quiet);  // no pads: everything, unjudged
  EXPECT_FALSE(hasLoudSample(quiet));
  std::vector<int16_t> one = quiet;
  one[500] = 400;
  EXPECT_TRUE(hasLoudSample(one));
  EXPECT_EQ(trimOfflineActiveSpeech(one, 0, 1), std::vector<int16_t>({400, -399}));
}

}  // namespace
}  // namespace ombrel::stt
