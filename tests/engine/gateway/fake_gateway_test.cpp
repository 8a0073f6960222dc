// The client over the real HTTP transport against the fake gateway on loopback.
#include <gtest/gtest.h>

#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/http_client.h"
#include "testing/test_support.h"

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

// REST over TLS to a gateway whose certificate the client was told to trust; one that was not
// told refuses the peer before anything, the bearer included, is sent.
TEST(FakeGatewayExchange, TlsWithInjectedAuthority) {
  ombrel::testing::TempDir dir;
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  ASSERT_TRUE(testing::WriteSelfSignedCertificate(cert, key, "IP:127.0.0.1"));
  testing::FakeGateway gw({.cert_file = cert, .key_file = key});
  gw.Script("/resolve", {{200, R"({"type":"noop","tts_text":"over tls"})"}});
  ASSERT_TRUE(gw.url().starts_with("https://"));

  auto trusting = NewHTTPClient(Config{.BaseURL = gw.url()}, std::make_shared<StaticTokens>(),
                                HTTPClientOptions{.extra_ca_file = cert});
  auto got = trusting->ResolveIntent(base::Context::Background(), ResolveRequest{.Transcript = "x"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->TTSText, "over tls");
  auto ex = gw.Exchanges();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].headers["authorization"], "Bearer tok");

  auto wary = NewHTTPClient(Config{.BaseURL = gw.url()}, std::make_shared<StaticTokens>());
  auto refused = wary->ResolveIntent(base::Context::Background(), ResolveRequest{.Transcript = "x"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("http request: ")) << refused.error().Message();
  EXPECT_EQ(gw.Exchanges().size(), 1u);
}

}  // namespace
}  // namespace ombrel::gateway
