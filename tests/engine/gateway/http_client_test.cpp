#include "engine/gateway/http_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "base/http/http_message.h"

namespace ombrel::gateway {
namespace {

using namespace std::chrono_literals;

// Records each exchange and answers from a script.
class ScriptedDoer : public base::HttpDoer {
 public:
  std::deque<base::Result<base::HttpResponse>> replies;
  std::vector<base::HttpRequest> seen;
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    seen.push_back(req);
    if (replies.empty()) return base::HttpResponse{200, {}, "{}", req.url};
    auto r = std::move(replies.front());
    replies.pop_front();
    return r;
  }
};

base::HttpResponse Reply(int status, std::string body, std::vector<base::HttpHeader> headers = {}) {
  return base::HttpResponse{status, std::move(headers), std::move(body), ""};
}

class FakeTokens : public TokenProvider, public RequestTokenRefresher {
 public:
  std::string token = "tok-1";
  base::Result<std::string> refresh = std::string("tok-2");
  int refreshes = 0, request_refreshes = 0;
  std::string AccessToken() override { return token; }
  base::Result<std::string> RefreshToken() override {
    ++refreshes;
    return refresh;
  }
  base::Result<std::string> RefreshTokenForRequest(const std::string&, uint64_t) override {
    ++request_refreshes;
    return std::string("ignored");
  }
  base::Result<uint64_t> RequestTokenGeneration(const std::string& t) override {
    if (t == "pinned") return uint64_t{7};
    return base::Fail(base::Error::New("not current"));
  }
};

struct Fixture {
  std::shared_ptr<ScriptedDoer> doer = std::make_shared<ScriptedDoer>();
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  HTTPClient client{Config{.BaseURL = "http://127.0.0.1:9", .AppVersion = " 0.46.25 "}, tokens, doer};
};

TEST(ResolveBudget, Table) {
  auto now = base::Context::TimePoint{} + 1000s;
  struct Case {
    std::chrono::nanoseconds left;
    std::optional<int64_t> want;
  } cases[] = {
      {12345600us, 12345}, {75s, 40000}, {40s, 40000}, {500us, std::nullopt},
      {1ms, 1},            {0s, std::nullopt}, {-3s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveBudgetMs(now + c.left, now), c.want) << c.left.count();
  }
}

TEST(HTTPClient, HeadersAndBudgetOnlyForResolve) {
  Fixture f;
  auto ctx = base::WithTimeout(base::Context::Background(), 75s);
  ASSERT_TRUE(f.client.ResolveIntent(ctx.ctx, ResolveRequest{.Transcript = "gear"}));
  ASSERT_TRUE(f.client.ResolveSystem(ctx.ctx, SystemRequest{.Transcript = "hi"}));
  ASSERT_EQ(f.doer->seen.size(), 2u);
  const auto& r = f.doer->seen[0];
  EXPECT_EQ(r.url, "http://127.0.0.1:9/resolve");
  EXPECT_EQ(r.Header("X-Ombrel-Resolve-Budget-Ms"), "40000");
  EXPECT_EQ(r.Header("User-Agent"), "OmbrelClient/1.0");
  EXPECT_EQ(r.Header("X-App-Version"), "0.46.25");
  EXPECT_EQ(r.bearer_token, "tok-1");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(f.doer->seen[1].Header("X-Ombrel-Resolve-Budget-Ms"), "");
  ctx.cancel();
}

TEST(HTTPClient, OperationBudgetOutlivesShorterAttemptDeadline) {
  Fixture f;
  auto op = base::WithTimeout(base::Context::Background(), 30s);
  base::Context budgeted = WithResolveOperationBudget(op.ctx);
  auto attempt = base::WithTimeout(budgeted, 5s);
  ASSERT_TRUE(f.client.ResolveIntent(attempt.ctx, ResolveRequest{}));
  int64_t sent = std::stoll(f.doer->seen[0].Header("X-Ombrel-Resolve-Budget-Ms"));
  EXPECT_GT(sent, 25000);
  attempt.cancel();
  op.cancel();
}

TEST(HTTPClient, NoTimeLeftSendsNothing) {
  Fixture f;
  auto ctx = base::WithDeadline(base::Context::Background(),
                                std::chrono::steady_clock::now() + 500us);
  auto r = f.client.ResolveIntent(ctx.ctx, ResolveRequest{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::DeadlineExceeded()));
  EXPECT_TRUE(f.doer->seen.empty());
  ctx.cancel();
}

TEST(HTTPClient, ProviderToken401RevalidatesAndSendsExactlyOnceMore) {
  Fixture f;
  f.doer->replies.push_back(Reply(401, R"({"message":"first"})"));
  f.doer->replies.push_back(Reply(401, R"({"message":"second"})"));
  auto r = f.client.ResolveSystem(base::Context::Background(), SystemRequest{});
  ASSERT_FALSE(r);
  ASSERT_EQ(f.doer->seen.size(), 2u);
  EXPECT_EQ(f.doer->seen[1].bearer_token, "tok-2");
  EXPECT_EQ(f.tokens->refreshes, 1);
  EXPECT_EQ(r.error().Message(), "second");
}

TEST(HTTPClient, FailedRevalidationReturnsFirst401Intact) {
  Fixture f;
  f.tokens->refresh = base::Fail(base::Error::New("offline"));
  f.doer->replies.push_back(Reply(401, R"({"message":"nope"})", {{"Retry-After", "7"}}));
  auto r = f.client.ResolveSystem(base::Context::Background(), SystemRequest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(f.doer->seen.size(), 1u);
  const auto* g = base::As<GatewayError>(r.error());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->MessageText, "nope");
  EXPECT_EQ(g->RetryAfterSeconds, 7);
}

TEST(HTTPClient, CarriedTokenIsNeverResent) {
  {
    Fixture f;  // an empty carried token: no header, provider never asked
    f.doer->replies.push_back(Reply(401, ""));
    auto r = f.client.ResolveSystem(WithRequestAccessToken(base::Context::Background(), "  "),
                                    SystemRequest{});
    ASSERT_FALSE(r);
    EXPECT_EQ(f.doer->seen.size(), 1u);
    EXPECT_FALSE(f.doer->seen[0].bearer_token.size());
    EXPECT_EQ(f.tokens->refreshes + f.tokens->request_refreshes, 0);
    EXPECT_EQ(r.error().Message(), "Unauthorized");
  }
  {
    Fixture f;  // a pinned token of a known generation: re-validated for it, not resent
    f.doer->replies.push_back(Reply(401, ""));
    auto r = f.client.ResolveSystem(WithRequestAccessToken(base::Context::Background(), "pinned"),
                                    SystemRequest{});
    ASSERT_FALSE(r);
    EXPECT_EQ(f.doer->seen.size(), 1u);
    EXPECT_EQ(f.doer->seen[0].bearer_token, "pinned");
    EXPECT_EQ(f.tokens->request_refreshes, 1);
    EXPECT_EQ(f.tokens->refreshes, 0);
  }
}

TEST(HTTPClient, NoBearerOverPlainHTTPToOtherHosts) {
  auto doer = std::make_shared<ScriptedDoer>();
  auto tokens = std::make_shared<FakeTokens>();
  HTTPClient plain{Config{.BaseURL = "http://gateway.example.com"}, tokens, doer};
  auto r = plain.ResolveSystem(base::Context::Background(), SystemRequest{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("plain HTTP"), std::string::npos);
  EXPECT_TRUE(doer->seen.empty());
  // Without a token the same host may be asked; over TLS the token goes.
  tokens->token = "";
  EXPECT_TRUE(plain.ResolveSystem(base::Context::Background(), SystemRequest{}));
  tokens->token = "t";
  HTTPClient tls{Config{.BaseURL = "https://gateway.example.com"}, tokens, doer};
  EXPECT_TRUE(tls.ResolveSystem(base::Context::Background(), SystemRequest{}));
  EXPECT_EQ(doer->seen.back().bearer_token, "t");
}

TEST(HTTPClient, RepliesAreCappedAtTheLargestEnvelope) {
  Fixture f;
  f.doer->replies.push_back(base::Fail(base::Wrap(base::BodyTooLarge(), "Post \"x\"")));
  auto r = f.client.ResolveSystem(base::Context::Background(), SystemRequest{});
  ASSERT_FALSE(r);
  EXPECT_EQ(f.doer->seen[0].max_body_bytes, std::optional<uint64_t>(6291456));
  EXPECT_TRUE(base::Is(r.error(), base::BodyTooLarge()));
  EXPECT_TRUE(r.error().Message().starts_with("read response: "));
}

TEST(HTTPClient, ErrorMapping) {
  struct Case {
    int status;
    std::string body;
    std::string retry_after;
    std::string message, code;
    int retry;
  } cases[] = {
      {500, "<html>oops</html>", "", "Internal Server Error", "", 1},
      {409, R"({"error":"  operation_in_progress ","message":" busy "})", "120", " busy ",
       "operation_in_progress", 30},
      {429, R"({"error":"rate"})", "0", "Too Many Requests", "rate", 1},
      {503, "{}", "Wed, 21 Oct 2015 07:28:00 GMT", "Service Unavailable", "", 1},
      {426, R"({"message":"upgrade","minimum_allowed_version":" 1.0 ","hard_block":true})", "5",
       "upgrade", "", 5},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<base::HttpHeader> h;
    if (!c.retry_after.empty()) h.push_back({"Retry-After", c.retry_after});
    f.doer->replies.push_back(Reply(c.status, c.body, h));
    auto r = f.client.ResolveSystem(base::Context::Background(), SystemRequest{});
    ASSERT_FALSE(r);
    const auto* g = base::As<GatewayError>(r.error());
    ASSERT_NE(g, nullptr) << c.status;
    EXPECT_EQ(g->StatusCode, c.status);
    EXPECT_EQ(r.error().Message(), c.message);
    EXPECT_EQ(g->Code, c.code);
    EXPECT_EQ(g->RetryAfterSeconds, c.retry);
    if (c.status == 426) {
      EXPECT_EQ(g->MinimumAllowedVersion, "1.0");
      EXPECT_TRUE(g->HardBlock);
    }
  }
}

TEST(HTTPClient, RepliesAndTimings) {
  Fixture f;
  f.doer->replies.push_back(Reply(200, ""));
  f.doer->replies.push_back(Reply(
      200, R"({"type":"single_action","commands":[],"learning_allowed":"true","extra":1})",
      {{"X-Ombrel-Resolve-Timings", R"({"llm":12})"}}));
  f.doer->replies.push_back(Reply(200, "not json"));
  auto empty = f.client.ResolveIntent(base::Context::Background(), ResolveRequest{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Type, "");
  auto r = f.client.ResolveIntent(base::Context::Background(), ResolveRequest{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Commands, "[]");
  EXPECT_FALSE(r->LearningAllowed);
  ASSERT_TRUE(r->ResolveTimings);
  EXPECT_EQ(r->ResolveTimings->at("llm"), 12);
  auto bad = f.client.ResolveIntent(base::Context::Background(), ResolveRequest{});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("parse response: "));
  EXPECT_FALSE(parseResolveTimingsHeader("{}"));
  EXPECT_FALSE(parseResolveTimingsHeader("nope"));
}

}  // namespace
}  // namespace ombrel::gateway
