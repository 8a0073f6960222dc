// The token provider, re-validation and its classification while signed in, the background
// loop on the fake clock, and the account fencing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/auth/tokens/gateway_tokens.h"
#include "auth_harness.h"
#include "base/text/encoding.h"
#include "base/http/http_client.h"
#include "engine/gateway/http_client.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

using AuthTokensTest = AuthHarness;

// Answers the session check with status and body instead of the fake's own answer.
FakeProductApi::Override SessionAnswer(int status, std::string body) {
  return [status, body](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/session") return false;
    r.status = status;
    r.set_content(body, "application/json");
    return true;
  };
}

TEST_F(AuthTokensTest, TheApiTokenOfTheSessionCheckIsTheBearer) {
  AuthService& s = SignedIn();
  EXPECT_EQ(s.AccessToken(), "jwt-for-tok-1");
  EXPECT_EQ(s.APIKey(), "");
  // A pinned request names the bearer it was sent with, not the session token behind it.
  EXPECT_TRUE(base::Is(s.RequestTokenGeneration("tok-1").error(), errAuthSessionChanged()));
  const uint64_t gen = s.RequestTokenGeneration(" jwt-for-tok-1 ").value();
  EXPECT_EQ(gen, s.currentSessionOrigin().generation);

  s.Logout();
  EXPECT_EQ(s.AccessToken(), "");
}

TEST_F(AuthTokensTest, RevalidationFailuresWhileSignedIn) {
  struct Case {
    const char* name;
    int status;
    bool signed_out;
    bool notice;
  };
  const Case cases[] = {
      {"401", 401, true, true},   {"403", 403, true, true},   {"404", 404, true, false},
      {"429", 429, false, false}, {"503", 503, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthService& s = SignedIn();
    const std::string session_token = s.currentSessionOrigin().token;
    api_.SetOverride(SessionAnswer(c.status, R"({"error":"x"})"));
    events_->Clear();
    auto r = s.RefreshToken();
    api_.SetOverride(nullptr);

    if (c.signed_out) {
      EXPECT_FALSE(r);
      EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
      EXPECT_EQ(s.AccessToken(), "");
      EXPECT_FALSE(fs::exists(SessionFile()));
    } else {
      // The session stays; the session token serves as bearer until a check succeeds.
      EXPECT_EQ(r.value(), session_token);
      EXPECT_EQ(s.AccessToken(), session_token);
      EXPECT_EQ(s.GetAuthState().Status, "authenticated");
      EXPECT_TRUE(fs::exists(SessionFile()));
    }
    EXPECT_EQ(events_->Payloads("ombrel:notification").size(), c.notice ? 1u : 0u);
    // A second forced sign-out for the same session changes nothing and says nothing.
    if (c.signed_out) {
      EXPECT_FALSE(s.RefreshToken());
      EXPECT_EQ(events_->Payloads("ombrel:notification").size(), c.notice ? 1u : 0u);
    }
  }

  AuthService& s = SignedIn();
  const std::string session_token = s.currentSessionOrigin().token;
  api_.Stop();  // connection refused from now on
  EXPECT_EQ(s.RefreshToken().value(), session_token);
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
}

TEST_F(AuthTokensTest, AStaleRequestTokenIsRefusedWithoutARequest) {
  AuthService& s = SignedIn();
  const std::string bearer = s.AccessToken();
  const uint64_t gen = s.RequestTokenGeneration(bearer).value();
  ASSERT_TRUE(s.RefreshToken());  // the session moves on to a new generation
  const size_t before = api_.RequestsTo("/v1/auth/session").size();

  auto r = s.RefreshTokenForRequest(bearer, gen);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), errAuthSessionChanged()));
  EXPECT_EQ(api_.RequestsTo("/v1/auth/session").size(), before);
  EXPECT_TRUE(s.RefreshTokenForRequest(bearer, gen + 1));
}

TEST_F(AuthTokensTest, BackgroundRevalidationEveryTwelveMinutes) {
  AuthService& s = SignedIn();
  auto checks = [&] { return api_.RequestsTo("/v1/auth/session").size(); };
  const size_t start = checks();
  const uint64_t gen = s.currentSessionOrigin().generation;
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // the loop's ticker

  clock_.Advance(seconds(719));
  EXPECT_EQ(checks(), start);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/session", start + 1));
  EXPECT_TRUE(Eventually([&] { return s.currentSessionOrigin().generation > gen; }));

  // A reply that neither keeps nor ends the session: three attempts, 2 s and 4 s apart.
  api_.SetOverride(SessionAnswer(200, "not json"));
  clock_.Advance(seconds(720));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/session", start + 2));
  ASSERT_TRUE(clock_.BlockUntilWaiters(2));
  clock_.Advance(seconds(2));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/session", start + 3));
  ASSERT_TRUE(clock_.BlockUntilWaiters(2));
  clock_.Advance(seconds(3));
  EXPECT_EQ(checks(), start + 3);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/session", start + 4));
  EXPECT_TRUE(Eventually([&] { return clock_.Waiters() == 1; }));  // back to the ticker alone
  EXPECT_EQ(checks(), start + 4);
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");

  // A server out of reach while signed in keeps the session: one attempt, no retry.
  api_.SetOverride(SessionAnswer(503, ""));
  clock_.Advance(seconds(720 - 6));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/session", start + 5));
  EXPECT_TRUE(Eventually([&] { return clock_.Waiters() == 1; }));
  EXPECT_EQ(checks(), start + 5);

  // A refusal signs out and ends the loop.
  api_.SetOverride(SessionAnswer(401, ""));
  events_->Clear();
  clock_.Advance(seconds(720));
  EXPECT_TRUE(Eventually([&] { return s.GetAuthState().Status == "unauthenticated"; }));
  EXPECT_TRUE(Eventually([&] { return clock_.Waiters() == 0; }));
  EXPECT_EQ(events_->Payloads("ombrel:notification").size(), 1u);
}

std::string Jwt(std::string_view payload) {
  return "eyJhbGciOiJub25lIn0." + base::Base64RawUrlEncode(payload) + ".sig";
}

TEST_F(AuthTokensTest, AnUnverifiedJwtClaimIsNeverTakenAsTheAccount) {
  // A server that names no account: only the token's own (unsigned) payload claims one.
  const std::string token = Jwt(R"({"sub":"someone-else"})");
  api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/v1/auth/login") {
      r.set_content(fmt::format(R"({{"token":"{}","user":{{"email":"ada@example.com"}}}})", token),
                    "application/json");
      return true;
    }
    if (q.path == "/v1/auth/session") {
      r.set_content(R"({"session":{"token":"","expiresAt":""},"user":{"email":"ada@example.com"}})",
                    "application/json");
      return true;
    }
    return false;
  });
  AuthService& s = Restart();
  ASSERT_TRUE(s.Login("ada@example.com", "pw").Success);
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
  EXPECT_EQ(s.GetUserID(), "");
  const std::string revision = s.SessionRevision();
  EXPECT_FALSE(revision.empty());
  EXPECT_THAT(revision, Not(HasSubstr("someone-else")));
  EXPECT_THAT(revision, Not(HasSubstr(token)));
}

TEST_F(AuthTokensTest, MutationsRunOnlyForTheCurrentAuthority) {
  AuthService& s = SignedIn();
  const std::string revision = s.SessionRevision();
  EXPECT_THAT(revision, ::testing::StartsWith("user-1:"));
  int runs = 0;
  EXPECT_TRUE(s.MutateForCurrentAuthority(revision, true, [&] { ++runs; }));
  // A re-validation of the same account keeps the revision.
  ASSERT_TRUE(s.RefreshToken());
  EXPECT_EQ(s.SessionRevision(), revision);
  EXPECT_TRUE(s.MutateForCurrentAuthority(revision, true, [&] { ++runs; }));

  s.Logout();
  EXPECT_EQ(s.SessionRevision(), "");
  EXPECT_FALSE(s.MutateForCurrentAuthority(revision, true, [&] { ++runs; }));
  EXPECT_TRUE(s.MutateForCurrentAuthority("", false, [&] { ++runs; }));
  EXPECT_FALSE(s.MutateForCurrentAuthority(revision, false, nullptr));
  EXPECT_EQ(runs, 3);
  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  EXPECT_NE(s.SessionRevision(), revision) << "a new sign-in is a new authority";
}

TEST_F(AuthTokensTest, TheGatewayClientSendsOnceMoreWithTheRevalidatedBearer) {
  AuthService& s = SignedIn();
  std::mutex mu;
  std::vector<std::string> bearers;
  api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/features") return false;
    std::lock_guard lk(mu);
    bearers.push_back(q.get_header_value("Authorization"));
    if (bearers.size() == 1) {
      r.status = 401;
    } else {
      r.set_content(R"({"streaming":true})", "application/json");
    }
    return true;
  });
  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = api_.Url();
  gateway::HTTPClient client(cfg, std::make_shared<AuthGatewayTokens>(s, s),
                             std::make_shared<base::HttpClient>());
  const size_t checks = api_.RequestsTo("/v1/auth/session").size();
  const uint64_t gen = s.currentSessionOrigin().generation;

  auto flags = client.FetchFeatureFlags(base::Context::Background());
  ASSERT_TRUE(flags) << flags.error().Message();
  EXPECT_TRUE(flags->at("streaming"));
  std::lock_guard lk(mu);
  EXPECT_THAT(bearers, ::testing::ElementsAre("Bearer jwt-for-tok-1", "Bearer jwt-for-tok-1"));
  EXPECT_EQ(api_.RequestsTo("/v1/auth/session").size(), checks + 1) << "one re-validation";
  EXPECT_GT(s.currentSessionOrigin().generation, gen);
}

}  // namespace
}  // namespace ombrel::app::testing
