// A gateway client whose streaming responses are switched on, talking to the fake streaming
// gateway: a fixed bearer token and a REST side that answers only the feature flags.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/http/http_message.h"
#include "engine/gateway/http_client.h"

namespace ombrel::engine::testing {

class FixedStreamingTokens final : public gateway::TokenProvider {
 public:
  std::string AccessToken() override { return "tok-1"; }
  base::Result<std::string> RefreshToken() override { return AccessToken(); }
};

// The REST side: only the feature flags, which switch streaming on.
class StreamingFeaturesDoer final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    if (req.url.ends_with("/features")) {
      return base::HttpResponse{
          200, {}, R"({"streaming-responses":true,"streaming-responses-as-default":true})", req.url};
    }
    return base::HttpResponse{500, {}, "{}", req.url};
  }
};

// A client of the gateway at baseURL with streaming on; none (and a test failure) otherwise.
inline std::shared_ptr<gateway::HTTPClient> NewStreamingClient(const std::string& baseURL) {
  gateway::Config cfg{.BaseURL = baseURL, .AppVersion = "1.2.3"};
  auto client = std::make_shared<gateway::HTTPClient>(cfg, std::make_shared<FixedStreamingTokens>(),
                                                      std::make_shared<StreamingFeaturesDoer>());
  EXPECT_FALSE(client->RefreshStreamingFeatures(base::Context::Background()));
  EXPECT_TRUE(client->StreamingStatus().Enabled);
  return client;
}

}  // namespace ombrel::engine::testing
