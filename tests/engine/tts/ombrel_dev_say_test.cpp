// ombrel-dev say, run as a program: the speech it plays goes to the default output device (the
// test server's null sink when there is one).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/ombrel_dev.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;
using ombrel::testing::RunOmbrelDev;

TEST(OmbrelDevAudioSayTest, ToneVoiceSpeaksDirectlyAndCachesNothing) {
  ombrel::testing::TempDir dir;
  const std::string cache = (dir / "tts_cache").string();
  for (int i = 0; i < 2; ++i) {
    auto run = RunOmbrelDev({"say", "--text", " *Landing* gear down ", "--voice", "tone-only",
                             "--cache", cache});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(run.lines[0]),
              nlohmann::json::parse(R"({"event":"say","voice":"tone-only",)"
                                    R"("text":"Landing gear down","cached":false,"stored":false})"));
  }
  auto out = RunOmbrelDev({"say", "--text", "hi", "--voice", "tone-only", "--cache", cache,
                           "--out", (dir / "x.wav").string()});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_THAT(out.err, HasSubstr("voice tone-only synthesises no audio to write"));
}

TEST(OmbrelDevAudioSayTest, RefusesUnknownVoicesAndUsageMistakes) {
  ombrel::testing::TempDir dir;
  auto unknown = RunOmbrelDev({"say", "--text", "x", "--voice", "nope", "--cache", dir.path()});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_THAT(unknown.err, HasSubstr("unknown voice nope"));
  auto usage = RunOmbrelDev({"say", "--voice", "silent"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_THAT(usage.err, HasSubstr("--text is required"));
}

}  // namespace
}  // namespace ombrel::tts
