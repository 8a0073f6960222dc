// The request core (headers, error form, reply limits, transport rule), the session check's
// reading of the reply, and the version check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/auth/api/messages.h"
#include "auth_harness.h"
#include "base/text/version.h"

namespace ombrel::app::testing {
namespace {

using ::testing::HasSubstr;

using AuthRequestsTest = AuthHarness;

FakeProductApi::Override Answer(std::string path, int status, std::string body,
                                std::map<std::string, std::string> headers = {}) {
  return [=](const httplib::Request& q, httplib::Response& r) {
    if (q.path != path) return false;
    r.status = status;
    for (const auto& [k, v] : headers) r.set_header(k, v);
    r.set_content(body, "application/json");
    return true;
  };
}

TEST_F(AuthRequestsTest, RequestsCarryTheClientHeadersAndTheBearerOnlyWhenGiven) {
  AuthService& s = SignedIn();
  auto login = api_.RequestsTo("/v1/auth/login").at(0);
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.Header("content-type"), "application/json");
  EXPECT_EQ(login.Header("user-agent"), "OmbrelClient/1.0");
  EXPECT_EQ(login.Header("x-app-version"), base::VersionForWire());
  EXPECT_EQ(login.Header("origin"), api_.Url());
  EXPECT_FALSE(login.HasHeader("authorization"));
  EXPECT_EQ(nlohmann::json::parse(login.body), nlohmann::json({{"email", "ada@example.com"},
                                                               {"password", "correct horse"},
                                                               {"rememberMe", true}}));

  auto check = api_.RequestsTo("/v1/auth/session").at(0);
  EXPECT_EQ(check.method, "GET");
  EXPECT_FALSE(check.HasHeader("content-type"));
  EXPECT_EQ(check.Header("authorization"), "Bearer tok-1");

  auto version = api_.RequestsTo("/v1/version").at(0);
  EXPECT_EQ(version.Header("authorization"), "Bearer tok-1");
  EXPECT_FALSE(version.HasHeader("origin"));

  // A token is sent as given, not trimmed.
  ASSERT_FALSE(s.apiRequest("GET", "/v1/other", std::nullopt, " lead"));
  EXPECT_EQ(api_.RequestsTo("/v1/other").at(0).Header("authorization"), "Bearer  lead");
}

TEST_F(AuthRequestsTest, RefusedRepliesBecomeRequestErrors) {
  AuthService& s = Restart();
  struct Case {
    const char* name;
    int status;
    std::string body;
    int64_t want_status;
    std::string want_code, want_message, want_text;
  } cases[] = {
      {"404 not JSON", 404, "Not Found", 404, "", "", "request failed with status 404"},
      {"400 code and description", 400,
       R"({"error":" invalid_otp ","error_description":"  Code expired  "})", 400, "invalid_otp",
       "Code expired", "Code expired"},
      {"400 code only", 400, R"({"error":"bad_email"})", 400, "bad_email", "", "bad_email"},
      {"503 empty", 503, "", 503, "", "", "request failed with status 503"},
      {"message wins", 409, R"({"error":"x","message":"Taken","error_description":"d"})", 409, "x",
       "Taken", "Taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.SetOverride(Answer("/v1/thing", c.status, c.body));
    auto r = s.apiRequest("POST", "/v1/thing", std::string("{}"), "");
    ASSERT_FALSE(r);
    const auto* e = base::As<authRequestError>(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status(), c.want_status);
    EXPECT_EQ(e->code(), c.want_code);
    EXPECT_EQ(e->message(), c.want_message);
    EXPECT_EQ(r.error().Message(), c.want_text);
  }
  api_.SetOverride(Answer("/v1/thing", 404, "Not Found"));
  auto r = s.apiRequest("POST", "/v1/thing", std::nullopt, "");
  EXPECT_EQ(authOperationErrorMessage("sign-in", r.error()),
            "Unable to reach the sign-in service. Please try again.");
  EXPECT_EQ(log_.Count(R"(Auth sign-in request failed: status=404 code="" message="")"), 1);
}

TEST_F(AuthRequestsTest, RepliesAreReadUpToALimitWellAboveTheLargestAnswer) {
  AuthService& s = Restart();
  const std::string two_mib(2u << 20, 'x');
  const std::string over_diagnostic((4u << 20) + 1, 'x');
  api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/v1/account") r.set_content(two_mib, "application/json");
    if (q.path == "/v1/privacy/diagnostics/records") {
      r.set_content(q.body == "big" ? over_diagnostic : two_mib, "application/json");
    }
    if (q.path == "/v1/small") r.set_content(std::string(kAuthReplyLimit, 'y'), "text/plain");
    return true;
  });
  auto account = s.apiRequest("GET", "/v1/account", std::nullopt, "t");
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().Message(), "account API response is too large");
  EXPECT_EQ(s.apiRequest("GET", "/v1/small", std::nullopt, "t").value().size(), kAuthReplyLimit);

  EXPECT_EQ(s.apiRequest("POST", "/v1/privacy/diagnostics/records", "{}", "t")->size(),
            two_mib.size());
  auto big = s.apiRequest("POST", "/v1/privacy/diagnostics/records", "big", "t");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "diagnostic privacy response is too large");
}

TEST_F(AuthRequestsTest, AReplyCutShortAfterARefusalIsStillARefusal) {
  AuthService& s = Restart();
  struct Case {
    int status;
    std::string sent;  // of a promised 64 bytes
    int64_t want_status;
    std::string want_text;
  } cases[] = {
      {401, R"({"err)", 401, "Authentication rejected before response body completed"},
      {403, R"({"err)", 403, "Authentication rejected before response body completed"},
      {401, "", 401, "Authentication rejected before response body completed"},
      {500, R"({"err)", 0, "failed to read response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " after " << c.sent.size() << " bytes");
    api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
      if (q.path != "/v1/auth/session") return false;
      r.status = c.status;
      r.set_content_provider(64, "application/json",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               if (!c.sent.empty()) sink.write(c.sent.data(), c.sent.size());
                               return false;  // the connection breaks off
                             });
      return true;
    });
    auto r = s.refreshTokenInternal("tok-x");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), HasSubstr(c.want_text));
    const auto* e = base::As<authRequestError>(r.error());
    if (c.want_status == 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->status(), c.want_status);
      EXPECT_EQ(e->code(), "");
    }
  }
}

TEST_F(AuthRequestsTest, TokensAndCredentialsNeverGoOverPlainHttpToAnotherHost) {
  AuthServiceOptions o = Options();
  o.base_url = "http://192.0.2.10/v1";  // never contacted: refused before any connection
  AuthService& s = Restart(o);
  AuthResult r = s.Login("ada@example.com", "correct horse");
  EXPECT_FALSE(r.Success);
  EXPECT_THAT(r.Error, HasSubstr("plain HTTP is allowed only to loopback"));
  EXPECT_THAT(r.Error, ::testing::Not(HasSubstr("correct horse")));
}

TEST_F(AuthRequestsTest, ALoopbackGatewayPointsTheServiceAtTheLoopbackApiBesideIt) {
  AuthServiceOptions o = Options();
  o.base_url = "https://api.example.com";
  const std::string gateway = api_.Url() + "/functions/v1";
  o.env = [gateway](std::string_view name) -> std::optional<std::string> {
    if (name == "OMBREL_GATEWAY_URL") return gateway;
    return std::nullopt;
  };
  AuthService& s = Restart(std::move(o));
  EXPECT_EQ(s.apiBaseURL(), api_.Url());
  EXPECT_TRUE(s.Login("ada@example.com", "correct horse").Success);
}

TEST_F(AuthRequestsTest, TheSessionCheckReadsTheReplyAsTheServerMeantIt) {
  AuthService& s = Restart();
  struct Want {
    std::string token, user, email, name, jwt;
  };
  struct Case {
    const char* name;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string want_error;  // empty: success
    Want want;
  } cases[] = {
      {"session null",
       R"({"session":null,"user":{"id":"u"}})",
       {},
       "Session expired. Please sign in again.",
       {}},
      {"empty token keeps the one sent",
       R"({"session":{"token":"","userId":"  ","expiresAt":"2024-01-02T03:04:05.5Z"},)"
       R"("user":{"id":"u-7","email":"e@x","name":"N"}})",
       {{"Set-Auth-Jwt", "  the.jwt  "}},
       "",
       {"sent-token", "u-7", "e@x", "N", "the.jwt"}},
      {"rotated token",
       R"({"session":{"token":" new-token ","userId":"u-1"}})",
       {},
       "",
       {"new-token", "u-1", "", "", ""}},
      {"not JSON", "<html>", {}, "failed to parse session response", {}},
      {"wrong type", R"({"session":{"token":5}})", {},
       R"(failed to parse session response: cannot read JSON field "session.token": expected a string, got number)", {}},
      {"user not an object", R"({"session":{"token":"t"},"user":[]})", {},
       R"(failed to parse session response: cannot read JSON field "user": expected an object, got array)", {}},
      {"session not an object", R"({"session":"t"})", {},
       R"(failed to parse session response: cannot read JSON field "session": expected an object, got string)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.SetOverride(Answer("/v1/auth/session", 200, c.body, c.headers));
    auto r = s.refreshTokenInternal("sent-token");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().Message(), HasSubstr(c.want_error));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->AccessToken, c.want.token);
    EXPECT_EQ(r->UserID, c.want.user);
    EXPECT_EQ(r->Email, c.want.email);
    EXPECT_EQ(r->Name, c.want.name);
    EXPECT_EQ(r->APIToken, c.want.jwt);
    EXPECT_TRUE(r->SessionValidated);
  }
  auto null_session = s.refreshTokenInternal("  ");
  EXPECT_EQ(null_session.error().Message(), "no session token available");
}

TEST_F(AuthRequestsTest, TheVersionCheckAfterSignInAsksForAnUpgradeWhenTheServerSaysSo) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // the ombrel:error payload, or empty for none
  } cases[] = {
      {"426", 426, "", R"({"source":"version","message":"Please upgrade Ombrel to continue."})"},
      {"upgrade required", 200, R"({"upgrade_required":true,"latest_version":"9.0.0"})",
       R"({"source":"version","message":"Please upgrade Ombrel to continue using AI features."})"},
      {"not required", 200, R"({"upgrade_required":false})", ""},
      {"server error", 500, "", ""},
  };
  AuthService& svc = Restart();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.Logout();
    api_.SetOverride(Answer("/v1/version", c.status, c.body));
    events_->Clear();
    // The check runs before the sign-in returns.
    ASSERT_TRUE(svc.Login("ada@example.com", "correct horse").Success);
    auto errors = events_->Payloads("ombrel:error");
    if (c.want.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_THAT(errors, ::testing::ElementsAre(c.want));
    }
  }
  // A notice for a session that has ended meanwhile is not shown.
  api_.SetOverride(nullptr);
  AuthService& s = SignedIn();
  authSessionOrigin stale = s.currentSessionOrigin();
  s.Logout();
  api_.SetOverride(Answer("/v1/version", 426, ""));
  events_->Clear();
  s.checkVersionOnLoginForOrigin("tok-1", stale);
  EXPECT_TRUE(events_->Payloads("ombrel:error").empty());
  EXPECT_EQ(*s.versionEndpointURL(), api_.Url() + "/v1/version");
}

}  // namespace
}  // namespace ombrel::app::testing
