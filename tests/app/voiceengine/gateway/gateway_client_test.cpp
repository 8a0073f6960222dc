// The engine's gateway client: the base URL rule, one client per URL however many callers ask
// at once, and no client for a URL that would carry the bearer token in the clear.
#include "app/voiceengine/gateway/gateway_client_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/voiceengine/service_test_peer.h"
#include "app/voiceengine/voice_engine_harness.h"

namespace ombrel::app {
namespace {

using vetest::Env;

TEST(GatewayClientTest, TheBaseURLRule) {
  struct Case {
    const char* env;  // OMBREL_GATEWAY_URL; null: unset
    const char* want;
  } cases[] = {
      {nullptr, "http://127.0.0.1:8787/v1"},
      {"  ", "http://127.0.0.1:8787/v1"},
      {"https://h", "https://h/v1"},
      {"https://h/", "https://h/v1"},
      {"https://h/api", "https://h/api/v1"},
      {"https://h/api/", "https://h/api/v1"},
      {" https://h/V1/ ", "https://h/V1"},
      {"https://h/functions/v1/extra/", "https://h/functions/v1/extra"},
      {"not a url//", "not a url"},
  };
  for (const Case& c : cases) {
    VoiceEngineService svc;
    VoiceEngineServiceTestPeer::wiring(svc).buildEndpoints = {};
    VoiceEngineServiceTestPeer::wiring(svc).env = c.env ? Env({{"OMBREL_GATEWAY_URL", c.env}}) : Env({});
    EXPECT_EQ(svc.resolveGatewayURL(), c.want) << (c.env ? c.env : "(unset)");
  }
  // Fixed endpoints: the environment changes nothing.
  VoiceEngineService pinned;
  VoiceEngineServiceTestPeer::wiring(pinned).buildEndpoints = {"https://api.example", "https://gw.example/"};
  VoiceEngineServiceTestPeer::wiring(pinned).env = Env({{"OMBREL_GATEWAY_URL", "https://elsewhere.example"}});
  EXPECT_EQ(pinned.resolveGatewayURL(), "https://gw.example/v1");
  VoiceEngineServiceTestPeer::wiring(pinned).buildEndpoints = {"https://api.example/", ""};
  EXPECT_EQ(pinned.resolveGatewayURL(), "https://api.example/v1");
}

TEST(GatewayClientTest, OneClientForTheURL) {
  VoiceEngineService svc;
  VoiceEngineServiceTestPeer::wiring(svc).buildEndpoints = {};
  VoiceEngineServiceTestPeer::wiring(svc).env = Env({{"OMBREL_GATEWAY_URL", "https://gw.example"}});
  auto first = svc.ensureGatewayClient();
  ASSERT_TRUE(first) << first.error().Message();
  auto second = svc.ensureGatewayClient();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(VoiceEngineServiceTestPeer::gatewayClient(svc).baseURL(), "https://gw.example/v1");
  auto* http = dynamic_cast<gateway::HTTPClient*>(first->get());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->config().TimeoutSeconds, 40);
  EXPECT_EQ(http->config().MaxHistoryEntries, 20);
  EXPECT_EQ(http->config().MaxChatTokens, 4000);
  EXPECT_EQ(http->config().AppVersion, appVersionHeaderValue());
  EXPECT_FALSE(http->config().AppVersion.empty());

  // A client of another URL is replaced; one that came from elsewhere (no URL) is kept.
  svc.setGatewayClientLocked(*first, "https://old.example/v1");
  auto replaced = svc.ensureGatewayClient();
  EXPECT_NE(*replaced, *first);
  svc.setGatewayClientLocked(*first, "");
  EXPECT_EQ(*svc.ensureGatewayClient(), *first);
  // The runtime reset drops it.
  {
    std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
    ASSERT_FALSE(VoiceEngineServiceTestPeer::clearVoiceRuntimeStateLocked(svc));
  }
  EXPECT_FALSE(svc.currentGatewayClient());
}

TEST(GatewayClientTest, ConcurrentCallersAndResetsSeeOneWholeClient) {
  VoiceEngineService svc;
  VoiceEngineServiceTestPeer::wiring(svc).buildEndpoints = {};
  VoiceEngineServiceTestPeer::wiring(svc).env = Env({});
  std::mutex mu;
  std::set<gateway::Client*> seen;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto c = svc.ensureGatewayClient();
      ASSERT_TRUE(c);
      std::lock_guard lk(mu);
      seen.insert(c->get());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 1u);

  // Resets under mu race the callers; each caller still gets a whole client.
  std::atomic<bool> stop{false};
  std::thread resetter([&] {
    while (!stop) {
      std::lock_guard lk(VoiceEngineServiceTestPeer::runtime(svc).mu);
      svc.setGatewayClientLocked(nullptr, "");
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto c = svc.ensureGatewayClient();
    ASSERT_TRUE(c);
    EXPECT_TRUE(*c);
  }
  stop = true;
  resetter.join();
}

TEST(GatewayClientTest, TheTokenTravelsOnlyOverHttpsOrToThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://gw.example", true},
      {"http://127.0.0.1:8787", true},
      {"http://localhost:9000/api", true},
      {"http://[::1]:8787", true},
      {"http://gw.example", false},
      {"http://10.0.0.5:8787", false},
      {"ftp://gw.example", false},
  };
  for (const Case& c : cases) {
    VoiceEngineService svc;
    VoiceEngineServiceTestPeer::wiring(svc).buildEndpoints = {};
    VoiceEngineServiceTestPeer::wiring(svc).env = Env({{"OMBREL_GATEWAY_URL", c.url}});
    auto client = svc.ensureGatewayClient();
    EXPECT_EQ(static_cast<bool>(client), c.allowed) << c.url;
    if (!client) {
      EXPECT_NE(client.error().Message().find("must use https"), std::string::npos) << client.error().Message();
      EXPECT_FALSE(svc.currentGatewayClient());
    }
  }
}

}  // namespace
}  // namespace ombrel::app
