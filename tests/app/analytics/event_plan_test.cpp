#include "app/analytics/event_plan.h"

#include <gtest/gtest.h>

#include "app/analytics/values.h"

namespace ombrel::app {
namespace {

TEST(ProductAnalyticsPlan, BuiltInPlanHoldsItsInvariants) {
  const productAnalyticsCatalogueFile plan = mustLoadProductAnalyticsCatalogue();
  EXPECT_EQ(plan.SchemaVersion, 5);
  EXPECT_EQ(plan.Properties.size(), 35u);
  EXPECT_EQ(plan.PropertySets.size(), 13u);
  EXPECT_EQ(plan.Events.size(), 126u);
  EXPECT_EQ(plan.Prohibited.size(), 27u);
  for (const auto& [name, def] : plan.Events) {
    EXPECT_TRUE(plan.PropertySets.count(def.PropertySet)) << name;
  }
  for (const auto& [set, members] : plan.PropertySets) {
    for (const auto& m : members) EXPECT_TRUE(plan.Properties.count(m)) << set << "." << m;
  }
  for (const auto& p : prohibitedAnalyticsNames(plan)) EXPECT_FALSE(plan.Properties.count(p)) << p;
  // Spot checks of the tables the plan was written from.
  EXPECT_EQ(plan.Properties.at("duration_ms").Type, "integer");
  EXPECT_EQ(*plan.Properties.at("duration_ms").Maximum, 3600000);
  EXPECT_EQ(plan.Properties.at("starter_detail").Values.size(), 30u);
  EXPECT_EQ(plan.Events.at("client_performance_measured").Dataset, "performance");
  EXPECT_EQ(plan.Events.at("download_route_requested").Purpose, "operational");
}

TEST(ProductAnalyticsPlan, UnknownKeysAreIgnoredAndBrokenPlansFail) {
  auto plan = parseProductAnalyticsCatalogue(
      R"({"schemaVersion":7,"limits":{"x":1},"extra":true,"properties":{"a":{"type":"enum","values":["x"]}},)"
      R"("propertySets":{"s":["a"]},"events":{"e":{"source":"client","dataset":"product",)"
      R"("purpose":"optional_product","propertySet":"s"}},"prohibitedFields":["Email"]})");
  ASSERT_TRUE(plan.has_value()) << plan.error().Message();
  EXPECT_EQ(plan->SchemaVersion, 7);
  EXPECT_EQ(prohibitedAnalyticsNames(*plan), std::set<std::string>{"email"});
  EXPECT_FALSE(parseProductAnalyticsCatalogue("{\"properties\":[").has_value());
  EXPECT_FALSE(parseProductAnalyticsCatalogue(R"({"schemaVersion":"five"})").has_value());
}

}  // namespace
}  // namespace ombrel::app
