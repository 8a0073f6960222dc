// A product-analytics service switched on against a fake product API, for the tests of what
// gets recorded: the events the fake received, in order.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/auth/fake_product_api.h"
#include "testing/test_support.h"

namespace ombrel::app {

class EnabledAnalyticsTest : public ::testing::Test {
 protected:
  // files: the store's file operations (empty: the real ones).
  explicit EnabledAnalyticsTest(AnalyticsFileOps files = {}) {
    ProductAnalyticsOptions o;
    o.dir = dir / "analytics";
    o.apiBaseURL = api.Url();
    o.appVersion = "1.2.3";
    o.files = std::move(files);
    service = std::make_unique<ProductAnalyticsService>(std::move(o));
    service->SetUsageAuthority([this] { return authority; });
    service->Start(base::Context::Background(), false, 1, std::chrono::seconds(1));
    EXPECT_FALSE(service->ApplyEnabled(true));
    EXPECT_TRUE(ombrel::testing::Eventually([&] { return service->snapshot().enabled; }));
  }
  ~EnabledAnalyticsTest() override { service->Shutdown(base::Context::Background()); }

  // The events sent so far, in order, once at least n have arrived.
  std::vector<nlohmann::json> Sent(size_t n) {
    std::vector<nlohmann::json> events;
    EXPECT_TRUE(ombrel::testing::Eventually([&] {
      events.clear();
      for (const auto& r : api.RequestsTo("/v1/analytics/events")) {
        const nlohmann::json batch = nlohmann::json::parse(r.body);
        for (const auto& e : batch["events"]) events.push_back(e);
      }
      return events.size() >= n;
    })) << events.size() << " of " << n;
    return events;
  }
  static std::vector<std::string> Names(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["name"]);
    return out;
  }

  ombrel::testing::TempDir dir;
  testing::FakeProductApi api;
  AnalyticsAuthority authority = std::make_shared<const productAnalyticsAuthAuthority>(
      productAnalyticsAuthAuthority{true, false, "guest", 1});
  std::unique_ptr<ProductAnalyticsService> service;
};

}  // namespace ombrel::app
