// Account details, e-mail preferences and the diagnostic privacy operations, with the paging of
// stored records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth_harness.h"

namespace ombrel::app::testing {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

class AuthAccountTest : public AuthHarness {
 protected:
  // Answers path with each of bodies in turn (the last one again after that).
  void Script(const std::string& path, std::vector<json> bodies) {
    auto calls = std::make_shared<size_t>(0);
    api_.SetOverride([=](const httplib::Request& q, httplib::Response& r) {
      if (q.path != path) return false;
      const json& b = bodies[std::min(*calls, bodies.size() - 1)];
      ++*calls;
      r.set_content(b.is_string() ? b.get<std::string>() : b.dump(), "application/json");
      return true;
    });
  }
  static json Record(std::string created = "2025-01-01T00:00:00Z",
                     std::string expires = "2025-01-31T00:00:00Z") {
    return {{"transcript", "lower the gear"}, {"lane", "game"},          {"game_id", nullptr},
            {"speech_locale", "en-US"},       {"response_locale", "en-US"},
            {"returned_result", {{"type", "key"}}},
            {"http_status", 200},             {"result_type", "key"},     {"outcome", "ok"},
            {"error_code", nullptr},          {"created_at", created},    {"expires_at", expires}};
  }
};

TEST_F(AuthAccountTest, TheSummaryNeedsASignedInAccountAndNeverGivesTheUINull) {
  AuthService& s = Restart();
  auto out = s.GetAccountSummary();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "not authenticated");
  EXPECT_TRUE(api_.RequestsTo("/v1/account").empty());

  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  Script("/v1/account", {json{{"email", "ada@example.com"}, {"emailVerified", true},
                              {"requiresEmail", false}, {"connections", nullptr}}});
  auto summary = s.GetAccountSummary();
  ASSERT_TRUE(summary) << summary.error().Message();
  EXPECT_EQ(AccountSummaryJson(*summary),
            R"({"email":"ada@example.com","emailVerified":true,"requiresEmail":false,"connections":[]})");
  EXPECT_EQ(api_.RequestsTo("/v1/account").at(0).Header("authorization"), "Bearer tok-1");

  Script("/v1/account", {json{{"connections", {{{"provider", "steam"}, {"accountId", "7"}}}}}});
  EXPECT_EQ(AccountSummaryJson(s.GetAccountSummary().value()),
            R"({"email":"","emailVerified":false,"requiresEmail":false,"connections":[{"provider":"steam","accountId":"7"}]})");
  Script("/v1/account", {json("not json")});
  EXPECT_THAT(s.GetAccountSummary().error().Message(), HasSubstr("parse account summary: "));
}

TEST_F(AuthAccountTest, AConfirmedAddressIsASuccessEvenWhenTheRefreshFails) {
  AuthService& s = SignedIn();
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/v1/account/email/confirm") {
      r.set_content("{}", "application/json");
      return true;
    }
    if (q.path == "/v1/auth/session") {
      r.status = 503;
      return true;
    }
    return false;
  });
  AuthResult r = s.ConfirmAccountEmail(" new@example.com ", " 123456 ");
  EXPECT_TRUE(r.Success) << r.Error;
  EXPECT_EQ(r.Warning,
            "Email verified, but Ombrel could not refresh the local account details yet.");
  EXPECT_EQ(json::parse(api_.RequestsTo("/v1/account/email/confirm").at(0).body),
            json({{"email", "new@example.com"}, {"code", "123456"}}));
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");

  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/account/email/confirm") return false;
    r.set_content("{}", "application/json");
    return true;
  });
  AuthResult refreshed = s.ConfirmAccountEmail("new@example.com", "123456");
  EXPECT_TRUE(refreshed.Success);
  EXPECT_EQ(refreshed.Warning, "");

  s.Logout();
  EXPECT_EQ(s.RequestAccountEmailCode("a@b.c").Error, "Not authenticated");
  EXPECT_EQ(s.GetEmailPreferences().Error, "Not authenticated");
}

TEST_F(AuthAccountTest, EmailPreferencesAreTheServersStoredValues) {
  AuthService& s = SignedIn();
  Script("/v1/email/preferences",
         {json{{"email", "ada@example.com"}, {"marketing_emails", true}, {"update_emails", false}}});
  EmailPreferencesResult r = s.UpdateEmailPreferences(false, true);
  EXPECT_EQ(EmailPreferencesResultJson(r),
            R"({"success":true,"error":"","preferences":{"email":"ada@example.com","marketing_emails":true,"update_emails":false}})");
  auto put = api_.RequestsTo("/v1/email/preferences").at(0);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.Header("authorization"), "Bearer jwt-for-tok-1") << "the API token";
  EXPECT_EQ(json::parse(put.body), json({{"marketing_emails", false}, {"update_emails", true}}));
  Script("/v1/email/preferences", {json("<html>")});
  EXPECT_EQ(s.GetEmailPreferences().Error, "Failed to parse response");
}

TEST_F(AuthAccountTest, PrivacyRepliesAreCheckedBeforeTheUISeesThem) {
  AuthService& s = Restart();
  EXPECT_EQ(s.GetDiagnosticPrivacy().error().Message(),
            "get diagnostic privacy: not authenticated");
  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);

  Script("/v1/privacy/diagnostics/object", {json{{"objected", true}, {"deleted_records", 0}}});
  auto objected = s.ObjectToDiagnosticReview();
  ASSERT_TRUE(objected) << objected.error().Message();
  EXPECT_EQ(DiagnosticPrivacyObjectResultJson(*objected), R"({"objected":true,"deletedRecords":0})");
  EXPECT_EQ(api_.RequestsTo("/v1/privacy/diagnostics/object").at(0).body, "");

  struct Case {
    std::string path;
    json reply;
    std::function<base::Error()> call;
    std::string want;
  } cases[] = {
      {"/v1/privacy/diagnostics/object", {{"objected", false}, {"deleted_records", 1}},
       [&] { return s.ObjectToDiagnosticReview().error(); },
       "invalid diagnostic objection response"},
      {"/v1/privacy/diagnostics/object", {{"objected", true}, {"deleted_records", -1}},
       [&] { return s.ObjectToDiagnosticReview().error(); },
       "invalid diagnostic objection response"},
      {"/v1/privacy/diagnostics/resume", json::object(),
       [&] { return s.ResumeDiagnosticReview().error(); }, "invalid diagnostic resumption response"},
      {"/v1/privacy/diagnostics/resume", {{"objected", true}},
       [&] { return s.ResumeDiagnosticReview().error(); }, "invalid diagnostic resumption response"},
      {"/v1/privacy/diagnostics", {{"objected", nullptr}},
       [&] { return s.GetDiagnosticPrivacy().error(); }, "invalid diagnostic privacy response"},
      {"/v1/privacy/diagnostics", json("{not json"),
       [&] { return s.GetDiagnosticPrivacy().error(); },
       "get diagnostic privacy: invalid diagnostic privacy response"},
      {"/v1/privacy/diagnostics/erase", {{"deleted_records", nullptr}},
       [&] { return s.EraseDiagnosticRecords().error(); }, "invalid diagnostic erasure response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.reply.dump());
    Script(c.path, {c.reply});
    EXPECT_EQ(c.call().Message(), c.want);
  }
  Script("/v1/privacy/diagnostics/erase", {json{{"deleted_records", 3}}});
  EXPECT_EQ(s.EraseDiagnosticRecords().value().DeletedRecords, 3);
  Script("/v1/privacy/diagnostics/resume", {json{{"objected", false}}});
  EXPECT_FALSE(s.ResumeDiagnosticReview().value().Objected);
}

TEST_F(AuthAccountTest, RecordPagesFollowTheCursorAndRefuseARepeatedOne) {
  AuthService& s = SignedIn();
  const json r = Record();
  struct Case {
    const char* name;
    std::vector<json> pages;
    std::string want_error;  // empty: success
    size_t want_records = 0;
  } cases[] = {
      {"one empty page", {{{"records", json::array()}, {"has_more", false}}}, "", 0},
      {"records missing", {{{"has_more", false}}}, "invalid diagnostic records response", 0},
      {"has_more null", {{{"records", json::array()}, {"has_more", nullptr}}},
       "invalid diagnostic records response", 0},
      {"three pages",
       {{{"records", {r}}, {"has_more", true}, {"next_cursor", "c1"}},
        {{"records", {r, r}}, {"has_more", true}, {"next_cursor", "c2"}},
        {{"records", {r}}, {"has_more", false}}},
       "", 4},
      {"repeated cursor",
       {{{"records", {r}}, {"has_more", true}, {"next_cursor", "c1"}},
        {{"records", {r}}, {"has_more", true}, {"next_cursor", "c2"}},
        {{"records", {r}}, {"has_more", true}, {"next_cursor", "c1"}}},
       "repeated diagnostic records cursor", 0},
      {"empty cursor", {{{"records", {r}}, {"has_more", true}, {"next_cursor", ""}}},
       "invalid diagnostic records cursor", 0},
      {"cursor of 257 bytes",
       {{{"records", {r}}, {"has_more", true}, {"next_cursor", std::string(257, 'c')}}},
       "invalid diagnostic records cursor", 0},
      {"invalid record", {{{"records", {r, json{{"lane", "Game"}}}}, {"has_more", false}}},
       "invalid diagnostic record", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script("/v1/privacy/diagnostics/records", c.pages);
    const size_t before = api_.RequestsTo("/v1/privacy/diagnostics/records").size();
    auto got = s.GetDiagnosticRecords();
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(got->size(), c.want_records);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
    if (std::string(c.name) == "three pages") {
      auto sent = api_.RequestsTo("/v1/privacy/diagnostics/records");
      ASSERT_EQ(sent.size() - before, 3u);
      EXPECT_EQ(sent[before].body, "{}");
      EXPECT_EQ(sent[before + 1].body, R"({"cursor":"c1"})");
      EXPECT_EQ(sent[before + 2].body, R"({"cursor":"c2"})");
      EXPECT_EQ(json::parse(DiagnosticRecordsJson(*got))[0], r);
    }
  }
}

TEST_F(AuthAccountTest, ASignOutDuringAPageDropsTheListing) {
  AuthService& s = SignedIn();
  api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/privacy/diagnostics/records") return false;
    s.Logout();
    r.set_content(json{{"records", json::array()}, {"has_more", false}}.dump(), "application/json");
    return true;
  });
  auto got = s.GetDiagnosticRecords();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "get diagnostic records: authentication session changed during refresh");
  EXPECT_TRUE(base::Is(got.error(), errAuthSessionChanged()));
}

TEST(DiagnosticRecordRuleTest, ALifetimeOfAtMostThirtyDaysAndTheRequiredFields) {
  auto rec = [] {
    DiagnosticRecord r;
    r.Transcript = "t";
    r.Lane = "system";
    r.ReturnedResult = "{}";
    r.HTTPStatus = 200;
    r.CreatedAt = "2025-01-01T00:00:00Z";
    r.ExpiresAt = "2025-01-31T00:00:00Z";  // exactly 30 days
    return r;
  };
  EXPECT_TRUE(validDiagnosticRecord(rec()));
  struct Case {
    const char* name;
    std::function<void(DiagnosticRecord&)> change;
  } cases[] = {
      {"one second past 30 days", [](auto& r) { r.ExpiresAt = "2025-01-31T00:00:01Z"; }},
      {"expires when created", [](auto& r) { r.ExpiresAt = r.CreatedAt; }},
      {"status 600", [](auto& r) { r.HTTPStatus = 600; }},
      {"status 99", [](auto& r) { r.HTTPStatus = 99; }},
      {"lane Game", [](auto& r) { r.Lane = "Game"; }},
      {"no transcript", [](auto& r) { r.Transcript = ""; }},
      {"no result object", [](auto& r) { r.ReturnedResult = ""; }},
      {"bad time", [](auto& r) { r.CreatedAt = "yesterday"; }},
  };
  for (const Case& c : cases) {
    DiagnosticRecord r = rec();
    c.change(r);
    EXPECT_FALSE(validDiagnosticRecord(r)) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::app::testing
