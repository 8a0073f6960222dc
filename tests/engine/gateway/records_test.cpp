#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/gateway/gateway_error.h"
#include "engine/gateway/records_json.h"

namespace ombrel::gateway {
namespace {

TEST(LearningPermission, OnlyTheLiteralTrue) {
  struct Case {
    const char* json;
    bool want;
  } cases[] = {{"true", true}, {"false", false}, {"\"true\"", false}, {"1", false}, {"null", false}};
  for (const auto& c : cases) {
    AIResponse r;
    auto j = nlohmann::json::parse(std::string(R"({"learning_allowed":)") + c.json + "}");
    ASSERT_FALSE(ReadJson(j, r)) << c.json;
    EXPECT_EQ(static_cast<bool>(r.LearningAllowed), c.want) << c.json;
  }
}

// Integer members of an answer: whole numbers within the field's range, also written as a
// float without a fraction; anything else is refused, never wrapped or cast out of range.
TEST(Integers, OnlyWholeNumbersThatFit) {
  struct Case {
    const char* json;
    bool ok;
    int64_t want;
  } cases[] = {
      {"2000", true, 2000},
      {"-5", true, -5},
      {"3.0", true, 3},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"-9.223372036854775808e18", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"18446744073709551615", false, 0},
      {"9.3e18", false, 0},
      {"2e109", false, 0},
      {"-1e300", false, 0},
      {"2.5", false, 0},
  };
  for (const auto& c : cases) {
    NewRule r;
    auto j = nlohmann::json::parse(std::string(R"({"phrase":"boost","max_gap":)") + c.json + "}");
    base::Error err = ReadJson(j, r);
    EXPECT_EQ(!err, c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(r.MaxGap, c.want) << c.json;
    } else {
      EXPECT_EQ(err.Message(), R"(json: field "max_gap" is not an integer)") << c.json;
    }
  }
  // A 32-bit field refuses what only fits in 64 bits rather than keeping its low half.
  GatewayError g;
  EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"status_code":4294967696})"), g));
  EXPECT_FALSE(ReadJson(nlohmann::json::parse(R"({"status_code":429})"), g));
  EXPECT_EQ(g.StatusCode, 429);
}

TEST(PolicySnapshot, Validation) {
  const std::string hex(64, 'a');
  ResolvePolicySnapshot ok{.Version = 1, .InputContextID = "si1_" + hex, .InputPolicyID = "lp1_" + hex,
                           .OutputPolicyID = " lp1_" + hex + " ", .ProducerPolicyIDs = {"lp1_" + hex},
                           .OutputProducerPolicyIDs = {"lp1_" + hex}, .RefreshAfterMs = 3600000};
  EXPECT_TRUE(ValidResolvePolicySnapshot(ok));
  auto bad = [&](auto change) {
    ResolvePolicySnapshot s = ok;
    change(s);
    return !ValidResolvePolicySnapshot(s);
  };
  EXPECT_TRUE(bad([](auto& s) { s.RefreshAfterMs = 0; }));
  EXPECT_TRUE(bad([](auto& s) { s.RefreshAfterMs = 3600001; }));
  EXPECT_TRUE(bad([](auto& s) { s.ProducerPolicyIDs.clear(); }));
  EXPECT_TRUE(bad([&](auto& s) { s.InputPolicyID = "lp1_A" + hex.substr(1); }));
  EXPECT_TRUE(bad([&](auto& s) { s.InputPolicyID = "lp1_" + hex.substr(1); }));
  EXPECT_TRUE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v2", true}; }));
  EXPECT_TRUE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v1", false}; }));
  EXPECT_FALSE(bad([](auto& s) { s.LookupCapability = ResolveLookupCapability{1, "lookup-v1", true}; }));
}

TEST(Lookup, HostRules) {
  for (const char* host : {"10.1.2.3", "127.0.0.1", "100.64.0.1", "192.168.1.1", "fc00::1", "::1",
                           "printer.local", "svc.internal", "a.localhost", "intranet"})
    EXPECT_FALSE(publicLookupHostname(host)) << host;
  for (const char* host : {"8.8.8.8", "example.com.", "2001:4860::8888"})
    EXPECT_TRUE(publicLookupHostname(host)) << host;

  LookupResult r{.Answer = "42", .Confidence = 0.5,
                 .Sources = {{"Title", "https://Example.com/a", "example.COM."}},
                 .RetrievedAt = "2024-01-01T00:00:00Z", .ExpiresAt = "2024-01-02T00:00:00Z",
                 .Cache = "miss"};
  EXPECT_TRUE(ValidLookupResult(&r));
  LookupResult same_time = r;
  same_time.ExpiresAt = same_time.RetrievedAt;
  EXPECT_FALSE(ValidLookupResult(&same_time));
  LookupResult upper = r;
  upper.Cache = "MISS";
  EXPECT_FALSE(ValidLookupResult(&upper));
  LookupResult other = r;
  other.Sources[0].Domain = "other.com";
  EXPECT_FALSE(ValidLookupResult(&other));
}

}  // namespace
}  // namespace ombrel::gateway
