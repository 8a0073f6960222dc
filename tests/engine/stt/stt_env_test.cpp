#include "engine/stt/stt_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/stt/online_config.h"
#include "engine/stt/stt_test_support.h"

namespace ombrel::stt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeEnv;
using testing::LogCapture;

constexpr char kVar[] = "OMBREL_STT_TEST_VALUE";

TEST(IntEnvTest, ParsesDefaultsClampsAndLogs) {
  struct Case {
    const char* value;
    int64_t want;
    const char* log;  // the expected log line, or "" for none
  };
  const Case cases[] = {
      {"", 7, ""},
      {"  \t", 7, ""},
      {"12", 12, ""},
      {" 12\n", 12, ""},
      {"+12", 12, ""},
      {"-3", 1, R"([STT] env_override_clamped name="OMBREL_STT_TEST_VALUE" value="-3" using=1)"},
      {"99", 50, R"([STT] env_override_clamped name="OMBREL_STT_TEST_VALUE" value="99" using=50)"},
      {"twelve", 7,
       R"([STT] env_override_ignored name="OMBREL_STT_TEST_VALUE" value="twelve" using=7)"},
      {"1.5", 7, R"([STT] env_override_ignored name="OMBREL_STT_TEST_VALUE" value="1.5" using=7)"},
      {"99999999999999999999", 7,
       R"([STT] env_override_ignored name="OMBREL_STT_TEST_VALUE" value="99999999999999999999" using=7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    EXPECT_EQ(intEnv(FakeEnv({{kVar, c.value}}), kVar, 7, 1, 50), c.want);
    if (*c.log) {
      EXPECT_THAT(log.Lines(), ElementsAre(c.log));
    } else {
      EXPECT_THAT(log.Lines(), IsEmpty());
    }
  }
}

TEST(Float32EnvTest, RefusesNonFiniteValues) {
  struct Case {
    const char* value;
    float want;
    bool logged;
  };
  const Case cases[] = {
      {"", 2, false},      {"0.5", 0.5f, false}, {" 3e0 ", 3, false}, {"-1", 0, true},
      {"nan", 2, true},    {"inf", 2, true},     {"1e50", 2, true},   {"abc", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    EXPECT_EQ(float32Env(FakeEnv({{kVar, c.value}}), kVar, 2, 0, 10), c.want);
    EXPECT_EQ(log.Lines().size(), c.logged ? 1u : 0u);
  }
}

TEST(OnlineSettingsTest, DefaultsWithNothingSet) {
  LogCapture log;
  OnlineRecognizerSettings s = readOnlineRecognizerSettings(FakeEnv({}));
  EXPECT_EQ(s.decoding_method, "modified_beam_search");
  EXPECT_EQ(s.max_active_paths, 4);
  EXPECT_EQ(s.enable_endpoint, 1);
  EXPECT_EQ(s.blank_penalty, 0);
  EXPECT_FALSE(s.hotwords);
  EXPECT_EQ(s.hotwords_score, 0);
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST(OnlineSettingsTest, WellFormedOverridesPassThrough) {
  OnlineRecognizerSettings s = readOnlineRecognizerSettings(FakeEnv({
      {kEnvDecodingMethod, " greedy_search "},
      {kEnvMaxActivePaths, "8"},
      {kEnvEnableEndpoint, "0"},
      {kEnvBlankPenalty, "1.5"},
      {kEnvEnableHotwords, "1"},
      {kEnvHotwordsScore, "3.5"},
  }));
  EXPECT_EQ(s.decoding_method, "greedy_search");
  EXPECT_EQ(s.max_active_paths, 8);
  EXPECT_EQ(s.enable_endpoint, 0);
  EXPECT_EQ(s.blank_penalty, 1.5f);
  EXPECT_TRUE(s.hotwords);
  EXPECT_EQ(s.hotwords_score, 3.5f);
}

// The runtime ends the process on an unknown decoding method and refuses zero or negative
// beam widths, so such values must never reach it.
TEST(OnlineSettingsTest, MalformedOverridesAreClampedOrIgnoredWithALogLine) {
  LogCapture log;
  OnlineRecognizerSettings s = readOnlineRecognizerSettings(FakeEnv({
      {kEnvDecodingMethod, "beam_search"},
      {kEnvMaxActivePaths, "-2"},
      {kEnvEnableEndpoint, "5"},
      {kEnvBlankPenalty, "NaN"},
  }));
  EXPECT_EQ(s.decoding_method, "modified_beam_search");
  EXPECT_EQ(s.max_active_paths, 1);
  EXPECT_EQ(s.enable_endpoint, 1);
  EXPECT_EQ(s.blank_penalty, 0);
  EXPECT_THAT(
      log.Lines(),
      ElementsAre(
          R"([STT] env_override_ignored name="OMBREL_STT_DECODING_METHOD" value="beam_search" using=modified_beam_search)",
          R"([STT] env_override_clamped name="OMBREL_STT_MAX_ACTIVE_PATHS" value="-2" using=1)",
          R"([STT] env_override_clamped name="OMBREL_STT_ENABLE_ENDPOINT" value="5" using=1)",
          R"([STT] env_override_ignored name="OMBREL_STT_BLANK_PENALTY" value="NaN" using=0)"));
}

TEST(OnlineSettingsTest, HotwordsNeedExactlyOneAndNoDisable) {
  struct Case {
    const char* enable;
    const char* disable;
    bool want;
  };
  const Case cases[] = {
      {"1", "", true},  {" 1", "", false}, {"1 ", "", false}, {"true", "", false},
      {"1", "1", false}, {"1", " 1", true}, {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("enable=") + c.enable + " disable=" + c.disable);
    OnlineRecognizerSettings s = readOnlineRecognizerSettings(FakeEnv({
        {kEnvEnableHotwords, c.enable},
        {kEnvDisableHotwords, c.disable},
        {kEnvHotwordsScore, "4"},
    }));
    EXPECT_EQ(s.hotwords, c.want);
    EXPECT_EQ(s.hotwords_score, c.want ? 4.0f : 0.0f);
  }
}

}  // namespace
}  // namespace ombrel::stt
