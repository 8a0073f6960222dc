#include "app/analytics/values.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

namespace ombrel::app {
namespace {

struct ValueCase {
  const char* property;
  AnalyticsValue value;
  bool valid;
};

TEST(ProductAnalyticsValues, ValueRuleFollowsEachPropertyKind) {
  const productAnalyticsCatalogueFile plan = mustLoadProductAnalyticsCatalogue();
  const std::vector<ValueCase> cases = {
      {"duration_ms", int64_t{3600000}, true},
      {"duration_ms", int64_t{3600001}, false},
      {"duration_ms", 12.5, false},
      {"duration_ms", 12.0, true},
      {"duration_ms", std::string("12"), false},
      {"duration_ms", uint64_t{12}, false},
      {"duration_ms", true, false},
      {"duration_ms", std::nan(""), false},
      {"video_progress", 99.5, true},
      {"video_progress", int64_t{-1}, false},
      {"result", std::string("success"), true},
      {"result", std::string("Success"), false},
      {"pack_id", std::string("star-citizen"), true},
      {"pack_id", std::string(" star-citizen"), false},
      {"pack_id", std::string("star citizen"), false},
      {"pack_id", std::string("caf\xc3\xa9"), false},
      {"pack_id", std::string(""), false},
      {"pack_id", std::string(64, 'a'), true},
      {"pack_id", std::string(65, 'a'), false},
      {"pack_id", int64_t{1}, false},
      {"pack_id", std::monostate{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validProductAnalyticsValue(c.value, plan.Properties.at(c.property)), c.valid)
        << c.property << " case " << (&c - cases.data());
  }
  // An unknown type is held to the text rule with the default 120-byte limit.
  productAnalyticsProperty odd{"mystery", 0, {}, {}, {}};
  EXPECT_TRUE(validProductAnalyticsValue(std::string(120, 'x'), odd));
  EXPECT_FALSE(validProductAnalyticsValue(std::string(121, 'x'), odd));
}

TEST(ProductAnalyticsValues, IdentifierNormalisation) {
  EXPECT_EQ(normaliseAnalyticsIdentifier("  0.46.25 \t", 40), "0.46.25");
  EXPECT_EQ(normaliseAnalyticsIdentifier("abcdef", 3), "abc");
  EXPECT_EQ(normaliseAnalyticsIdentifier("", 40), "unknown");
  EXPECT_EQ(normaliseAnalyticsIdentifier("two words", 40), "unknown");
  EXPECT_EQ(normaliseAnalyticsIdentifier("caf\xc3\xa9", 40), "unknown");
  EXPECT_EQ(normaliseAnalyticsIdentifier("\xc2\xa0" "a/b:c_d.e-f\xe3\x80\x80", 40), "a/b:c_d.e-f");
}

TEST(ProductAnalyticsValues, RandomIdentifiersAreVersionFourAndChecked) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 50; ++i) {
    auto id = randomAnalyticsID();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    EXPECT_TRUE(isAnalyticsID(*id));
  }
  const std::string good = "123e4567-e89b-42d3-a456-426614174000";
  EXPECT_TRUE(isAnalyticsID(good));
  std::string upper = "123E4567-E89B-42D3-A456-426614174000";
  EXPECT_FALSE(isAnalyticsID(upper));
  EXPECT_FALSE(isAnalyticsID(good.substr(1)));
  EXPECT_FALSE(isAnalyticsID(good + "0"));
  std::string c19 = good;
  c19[19] = 'c';
  EXPECT_FALSE(isAnalyticsID(c19));
  EXPECT_EQ(hashAnalyticsIdentifier("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ProductAnalyticsValues, RetryDelayDoublesFromTwoSecondsToItsCeiling) {
  struct {
    int64_t attempts;
    int64_t seconds;
  } cases[] = {{-3, 2}, {0, 2}, {1, 2}, {3, 8}, {4, 16}, {10, 1024}, {15, 1024}};
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i) {
      const auto d = analyticsRetryDelay(c.attempts);
      EXPECT_GE(d, std::chrono::seconds(c.seconds)) << c.attempts;
      EXPECT_LE(d, std::chrono::seconds(c.seconds) + std::chrono::milliseconds(255)) << c.attempts;
    }
  }
}

TEST(ProductAnalyticsValues, TrafficClassEpochAndMappings) {
  EXPECT_EQ(analyticsTrafficClassOf("  INTERNAL "), "internal");
  EXPECT_EQ(analyticsTrafficClassOf("automated"), "automated");
  EXPECT_EQ(analyticsTrafficClassOf("staff"), "external");
  EXPECT_EQ(analyticsTrafficClassOf(""), "external");
  ::setenv("OMBREL_ANALYTICS_TRAFFIC_CLASS", " Automated", 1);
  EXPECT_EQ(configuredAnalyticsTrafficClass(), "automated");
  ::unsetenv("OMBREL_ANALYTICS_TRAFFIC_CLASS");
  EXPECT_EQ(configuredAnalyticsTrafficClass(), "external");

  EXPECT_EQ(nextPrivacyEpoch(0), 2u);
  EXPECT_EQ(nextPrivacyEpoch(1), 2u);
  EXPECT_EQ(nextPrivacyEpoch(UINT64_MAX), 1u);

  EXPECT_EQ(analyticsResolutionSource("  GATEWAY "), "ai");
  EXPECT_EQ(analyticsResolutionSource("manual_fuzzy"), "manual");
  EXPECT_EQ(analyticsResolutionSource("correction"), "learned");
  EXPECT_EQ(analyticsResolutionSource("quick_react"), "");
  EXPECT_EQ(analyticsProfileType("Elite-Dangerous"), (std::pair<std::string, std::string>{"test", "elite-dangerous"}));
  EXPECT_EQ(analyticsProfileType("star-citizen"), (std::pair<std::string, std::string>{"supported", "star-citizen"}));
  EXPECT_EQ(analyticsProfileType("my-game"), (std::pair<std::string, std::string>{"custom", ""}));
}

}  // namespace
}  // namespace ombrel::app
