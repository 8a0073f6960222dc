// The vision client against the fake gateway: the 401 retry, the token's origin, the identity
// and context fallbacks, and the mapping of answers and failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text/encoding.h"
#include "base/http/http_client.h"
#include "engine/gateway/fake_gateway.h"
#include "engine/gateway/gateway_error.h"
#include "engine/vision/service_fault.h"
#include "engine/vision/vision_gateway_client.h"

namespace ombrel::vision {
namespace {

using gateway::testing::FakeGateway;
using gateway::testing::FakeReply;

class Tokens final : public gateway::TokenProvider, public UserIDSource {
 public:
  std::string token = "tok-1", fresh = "tok-2", user = "user-7";
  bool refresh_fails = false;
  int refreshes = 0;
  std::string AccessToken() override { return token; }
  base::Result<std::string> RefreshToken() override {
    ++refreshes;
    if (refresh_fails) return base::Failf("refresh failed");
    return fresh;
  }
  std::string GetUserID() override { return user; }
};

struct Rig {
  FakeGateway gw;
  std::shared_ptr<Tokens> tokens = std::make_shared<Tokens>();
  std::unique_ptr<VisionGatewayHTTPClient> client;
  explicit Rig(std::string suffix = "") {
    client = std::make_unique<VisionGatewayHTTPClient>("  " + gw.url() + suffix + "//  ", tokens, nullptr, nullptr,
                                                       std::make_shared<base::HttpClient>());
  }
  engine::VisionRequest Request() {
    engine::VisionRequest r;
    r.Image = "aW1n";
    r.Prompt = "is the fuel low?";
    r.Mode = "analysis";
    return r;
  }
};

nlohmann::json Body(const gateway::testing::FakeExchange& e) { return nlohmann::json::parse(e.body); }

TEST(VisionClient, RetriesOnceAfter401WithAFreshToken) {
  Rig rig;
  rig.gw.Script("/vision", {{401, R"({"error":"expired","message":"token expired"})"},
                            {200, R"({"type":"analysis","content":"yes","confidence":0.9})"}});
  auto r = rig.client->AnalyzeVision(base::Context::Background(), rig.Request());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Content, "yes");
  EXPECT_TRUE(r->Active);  // no "active": follows the content
  auto ex = rig.gw.Exchanges();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(ex[1].headers["authorization"], "Bearer tok-2");
  EXPECT_EQ(ex[0].headers["user-agent"], "OmbrelClient/1.0");
  EXPECT_EQ(ex[0].headers["content-type"], "application/json");

  Rig twice;
  twice.gw.Script("/vision", {{401, R"({"message":"no"})"}});
  auto err = twice.client->AnalyzeVision(base::Context::Background(), twice.Request());
  ASSERT_FALSE(err);
  EXPECT_EQ(base::As<gateway::GatewayError>(err.error())->StatusCode, 401);
  EXPECT_EQ(twice.gw.Exchanges().size(), 2u);  // never a third

  Rig failed;
  failed.tokens->refresh_fails = true;
  failed.gw.Script("/vision", {{401, R"({"message":"first"})"}});
  auto first = failed.client->AnalyzeVision(base::Context::Background(), failed.Request());
  EXPECT_EQ(first.error().Message(), "first");
  EXPECT_EQ(failed.gw.Exchanges().size(), 1u);

  Rig server;
  server.gw.Script("/vision", {{500, R"({"error":" boom ","message":"  "})"}});
  auto e500 = server.client->AnalyzeVision(base::Context::Background(), server.Request());
  auto* g = base::As<gateway::GatewayError>(e500.error());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->MessageText, "Internal Server Error");
  EXPECT_EQ(g->Code, "boom");
  EXPECT_EQ(server.gw.Exchanges().size(), 1u);
}

// Answers that are not the gateway's JSON are refused without being read whole, and every
// failure of the client is marked as the service's, not the caller's.
TEST(VisionClient, RefusesOversizedAndNonJSONAnswers) {
  struct Case {
    const char* name;
    FakeReply reply;
    const char* text;
  };
  const Case cases[] = {
      {"text/plain", {200, R"({"type":"analysis","content":"yes"})", {{"Content-Type", "text/plain"}}},
       R"(parse response: unexpected content type "text/plain")"},
      {"html page", {200, "<html></html>", {{"Content-Type", "text/html; charset=utf-8"}}},
       R"(parse response: unexpected content type "text/html; charset=utf-8")"},
      {"a JSON string", {200, R"("just text")"}, "parse response: invalid JSON"},
      {"too large", {200, std::string(7 << 20, ' ')}, "read response: "},
      {"a 400", {400, R"({"message":"bad image"})"}, "bad image"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.gw.Script("/vision", {c.reply});
    auto r = rig.client->AnalyzeVision(base::Context::Background(), rig.Request());
    ASSERT_FALSE(r) << c.name;
    if (std::string_view(c.name) == "too large") {
      EXPECT_TRUE(base::Is(r.error(), base::BodyTooLarge()));
      EXPECT_EQ(r.error().Message().rfind(c.text, 0), 0u) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.text) << c.name;
    }
    EXPECT_TRUE(IsServiceFault(r.error())) << c.name;
  }
  Rig plan;
  plan.gw.Script("/vision/watcher-plan", {{200, R"({"status":"draft"})", {{"Content-Type", "text/plain"}}}});
  EXPECT_EQ(plan.client->PlanWatcher(base::Context::Background(), {}).error().Message(),
            R"(parse watcher plan response: unexpected content type "text/plain")");
  Rig signedOut;
  signedOut.tokens->user = "";
  signedOut.tokens->token = "";
  EXPECT_TRUE(IsServiceFault(signedOut.client->AnalyzeVision(base::Context::Background(), signedOut.Request()).error()));
  Rig suffixed;
  suffixed.gw.Script("/vision", {{200, R"({"content":"ok"})", {{"Content-Type", "application/problem+json"}}}});
  EXPECT_TRUE(suffixed.client->AnalyzeVision(base::Context::Background(), suffixed.Request()));
}

TEST(VisionClient, CrossOriginRedirectDropsTheToken) {
  FakeGateway other;
  other.Script("/elsewhere", {{200, R"({"type":"analysis","content":"ok"})"}});
  Rig rig;
  rig.gw.Script("/vision", {{307, "", {{"Location", other.url() + "/elsewhere"}}}});
  auto r = rig.client->AnalyzeVision(base::Context::Background(), rig.Request());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(other.Exchanges().size(), 1u);
  EXPECT_EQ(other.Exchanges()[0].headers.count("authorization"), 0u);
  EXPECT_EQ(rig.gw.Exchanges()[0].headers["authorization"], "Bearer tok-1");
}

// A relative Location is resolved beside the request's path, as a browser does, and "//host/x"
// names another host (which gets no token).
TEST(VisionClient, RedirectsResolveLikeABrowser) {
  FakeGateway other;
  other.Script("/x", {{200, R"({"type":"analysis","content":"elsewhere"})"}});
  Rig rig("/v1");
  rig.gw.Script("/v1/vision", {{307, "", {{"Location", "moved"}}}});
  rig.gw.Script("/v1/moved", {{308, "", {{"Location", "//" + other.url().substr(other.url().find("://") + 3) + "/x"}}}});
  auto r = rig.client->AnalyzeVision(base::Context::Background(), rig.Request());
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Content, "elsewhere");
  ASSERT_EQ(rig.gw.Exchanges().size(), 2u);
  EXPECT_EQ(rig.gw.Exchanges()[1].headers["authorization"], "Bearer tok-1");
  ASSERT_EQ(other.Exchanges().size(), 1u);
  EXPECT_EQ(other.Exchanges()[0].headers.count("authorization"), 0u);
}

TEST(VisionClient, SignedOutSendsNothing) {
  Rig rig;
  rig.tokens->user = "unknown";  // a provider that literally says "unknown" gives none
  rig.tokens->token = "";
  rig.gw.Script("/vision", {{200, "{}"}});
  EXPECT_EQ(rig.client->AnalyzeVision(base::Context::Background(), rig.Request()).error().Message(),
            "vision gateway: user id unavailable");
  EXPECT_EQ(rig.client->AnalyzeRegion(base::Context::Background(), "q", "aW1n").error().Message(),
            "vision gateway: user id unavailable");
  EXPECT_EQ(rig.client->PlanWatcher(base::Context::Background(), {}).error().Message(), "vision gateway: user id unavailable");
  EXPECT_TRUE(rig.gw.Exchanges().empty());
  // A token's "sub" claim names the user when the provider gives none.
  rig.tokens->token = "h." + base::Base64RawUrlEncode(R"({"sub":" abc "})") + ".sig";
  ASSERT_TRUE(rig.client->AnalyzeVision(base::Context::Background(), rig.Request()));
  EXPECT_EQ(Body(rig.gw.Exchanges()[0])["context"]["userId"], "abc");
}

TEST(VisionClient, ContextFallbacksAndLocales) {
  Rig rig("/v1");
  rig.gw.Script("/v1/vision", {{200, R"({"type":"analysis","content":"x","lookup":{"status":"ok","retrieved_at":"t","sources":[{"title":"a","url":"u","domain":"d"}]}})"}});
  rig.gw.Script("/v1/vision/watcher-plan", {{200, R"({"status":"draft","draft":{"name":"n","frequency":5000}})"}});
  auto plain = rig.client->AnalyzeVision(base::Context::Background(), rig.Request());
  ASSERT_TRUE(plain) << plain.error().Message();
  auto b = Body(rig.gw.Exchanges()[0]);
  EXPECT_EQ(b["context"]["gameId"], "unknown");
  EXPECT_EQ(b["context"]["profileId"], "unknown");
  EXPECT_FALSE(b.contains("speech_locale"));

  auto focus = rig.client->AnalyzeRegion(base::Context::Background(), "  what is this  ", "aW1n");
  ASSERT_TRUE(focus) << focus.error().Message();
  ASSERT_TRUE(focus->Lookup);
  EXPECT_EQ(focus->Lookup->RetrievedAt, "t");
  EXPECT_EQ(focus->Lookup->Sources.size(), 1u);
  b = Body(rig.gw.Exchanges()[1]);
  EXPECT_EQ(b["prompt"], "what is this");
  EXPECT_EQ(b["speech_locale"], "en-US");
  EXPECT_EQ(b["response_locale"], "en-US");
  EXPECT_EQ(b["context"]["watcherType"], "sniper");
  EXPECT_EQ(b["request_id"].get<std::string>().size(), 36u);

  rig.client->SetRuntimeContextProvider([] {
    VisionRuntimeContext rc;
    rc.ProfileID = "p1";
    rc.ProfileName = "Pilot";
    rc.GameName = "Space";
    return rc;
  });
  auto other = rig.Request();
  other.Context.ProfileID = "p2";
  ASSERT_TRUE(rig.client->AnalyzeVision(base::Context::Background(), other));
  b = Body(rig.gw.Exchanges()[2]);
  EXPECT_FALSE(b["context"].contains("profileName"));  // another profile: no names from the context
  ASSERT_TRUE(rig.client->AnalyzeVision(base::Context::Background(), rig.Request()));
  b = Body(rig.gw.Exchanges()[3]);
  EXPECT_EQ(b["context"]["profileId"], "p1");
  EXPECT_EQ(b["context"]["profileName"], "Pilot");

  rig.client->SetRuntimeContextProvider(nullptr);
  auto plan = rig.client->PlanWatcher(base::Context::Background(), {0, " low fuel ", "", {}});
  ASSERT_TRUE(plan) << plan.error().Message();
  b = Body(rig.gw.Exchanges()[4]);
  EXPECT_EQ(b["version"], 1);
  EXPECT_EQ(b["description"], "low fuel");
  EXPECT_EQ(b["context"]["gameId"], "");
  EXPECT_EQ(b["context"]["profileId"], "");

  Rig empty;
  empty.gw.Script("/vision", {{200, ""}});
  auto e = empty.client->AnalyzeVision(base::Context::Background(), empty.Request());
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->Active);
  EXPECT_EQ(empty.client->AnalyzeRegion(base::Context::Background(), "q", "i").error().Message(),
            "unexpected vision response type: ");
  empty.gw.Script("/vision/watcher-plan", {{200, R"({"status":"rejected"})"}});
  EXPECT_EQ(empty.client->PlanWatcher(base::Context::Background(), {}).error().Message(),
            "unexpected watcher plan status: rejected");
}

}  // namespace
}  // namespace ombrel::vision
