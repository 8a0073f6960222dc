// The client over the real HTTP transport against the fake gateway on loopback.
#include <gtest/gtest.h>

#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"

namespace ombrel::gateway {
namespace {

class StaticTokens : public TokenProvider {
 public:
  std::string AccessToken() override { return "tok"; }
  base::Result<std::string> RefreshToken() override { return std::string("tok2"); }
};

TEST(FakeGatewayExchange, OperationInProgressThenAnswer) {
  testing::FakeGateway gw;
  gw.Script("/resolve", {testing::FakeGateway::OperationInProgress(3),
                         {200, R"({"type":"noop","tts_text":"done"})"}});
  auto client = NewHTTPClient(Config{.BaseURL = gw.url(), .AppVersion = "1.2.3"},
                              std::make_shared<StaticTokens>());
  auto first = client->ResolveIntent(base::Context::Background(), ResolveRequest{.Transcript = "x"});
  ASSERT_FALSE(first);
  const auto* g = base::As<GatewayError>(first.error());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Code, "operation_in_progress");
  EXPECT_EQ(g->RetryAfterSeconds, 3);
  auto second = client->ResolveIntent(base::Context::Background(), ResolveRequest{.Transcript = "x"});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->TTSText, "done");
  auto ex = gw.Exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(ex[0].headers["x-app-version"], "1.2.3");
  EXPECT_EQ(ex[0].headers["user-agent"], "OmbrelClient/1.0");
}

TEST(FakeGatewayExchange, OversizeReplyFailsClearly) {
  testing::FakeGateway gw;
  gw.Script("/system", {{200, "\"" + std::string(6291456, 'a') + "\""}});
  auto client = NewHTTPClient(Config{.BaseURL = gw.url()}, std::make_shared<StaticTokens>());
  auto r = client->ResolveSystem(base::Context::Background(), SystemRequest{.Transcript = "x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::BodyTooLarge())) << r.error().Message();
}

TEST(FakeGatewayExchange, PolicyQueryWithoutContent) {
  testing::FakeGateway gw;
  auto client = NewHTTPClient(Config{.BaseURL = gw.url()}, std::make_shared<StaticTokens>());
  ASSERT_TRUE(client->FetchResolvePolicy(base::Context::Background(),
                                         ResolvePolicyRequest{.GameID = "g", .SpeechLocale = "en US"}));
  auto ex = gw.Exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].method, "GET");
  EXPECT_EQ(ex[0].path, "/game-defs/resolve-policy");
}

}  // namespace
}  // namespace ombrel::gateway
