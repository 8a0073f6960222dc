#include "app/shell/package_tables.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <string>
#include <thread>

#include "base/concurrency/context.h"

namespace ombrel::app {
namespace {

TEST(PackageTablesTest, OnboardingOutcomes) {
  for (const char* ok : {"", "success", "partial", "failure", "cancelled", "reused"}) {
    EXPECT_TRUE(IsOnboardingOutcome(ok)) << ok;
  }
  EXPECT_FALSE(IsOnboardingOutcome("timeout"));
  EXPECT_FALSE(IsOnboardingOutcome("Success"));
}

TEST(PackageTablesTest, PatternTable) {
  const PackagePatterns& p = Patterns();
  struct Case {
    const base::Regex* re;
    std::string text;
    bool matches;
  } cases[] = {
      {&p.gameID, std::string(64, 'a'), true},
      {&p.gameID, std::string(65, 'a'), false},
      {&p.gameID, "", false},
      {&p.gameID, "elite.dangerous", false},
      {&p.diagnosticsVersion, "0.46.25", true},
      {&p.diagnosticsVersion, "0.46.25-beta.1", true},
      {&p.diagnosticsVersion, "1.2", false},
      {&p.diagnosticsVersion, "12345.0.0", false},
      {&p.positiveDecimal, "10", true},
      {&p.positiveDecimal, "010", false},
      {&p.uuidV1To5, "0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d", true},
      {&p.uuidV1To5, "0B7C5C2E-1D2F-4A3B-9C4D-5E6F7A8B9C0D", true},
      {&p.uuidV1To5, "0b7c5c2e-1d2f-7a3b-9c4d-5e6f7a8b9c0d", false},  // version 7
      {&p.urlWithQuery, "see https://h/x?token=1 now", true},
      {&p.urlWithQuery, "https://h/x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.re->Find(c.text).has_value(), c.matches) << c.text;
  }
  auto m = p.vjoyGUIDLine.Find("VJOY GUID={0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d}: (1, 2, 3)");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "0b7c5c2e-1d2f-4a3b-9c4d-5e6f7a8b9c0d");
  EXPECT_EQ((*m)[4], "3");
  auto segments = p.bindingFileSegmentInvalid.FindAll("My Binds!!.yaml");
  EXPECT_EQ(segments.size(), 2u);  // " " and "!!."
}

TEST(PackageTablesTest, TheBuiltInGameIsTheCatchAll) {
  ASSERT_EQ(BuiltInGames().size(), 1u);
  const BuiltInGame* g = FindBuiltInGame("custom");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Name, "Custom / Other");
  EXPECT_EQ(g->Icon, "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(FindBuiltInGame("Custom"), nullptr);
}

TEST(PackageTablesTest, TheForwardingClientReturnsARedirectUnfollowed) {
  httplib::Server server;
  server.set_keep_alive_max_count(1);  // the pooled connection would hold stop() for 5 s
  server.Get("/callback", [](const httplib::Request&, httplib::Response& r) {
    r.set_redirect("/elsewhere", 302);
  });
  server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& r) { r.set_content("no", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  base::HttpRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/callback?code=x";
  req.follow_redirects = true;  // asked for, and still not followed
  auto resp = DeepLinkForwardingClient()->Do(base::Context::Background(), req);
  server.stop();
  t.join();
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status, 302);
}

}  // namespace
}  // namespace ombrel::app
