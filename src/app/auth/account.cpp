// The signed-in user's own account: the summary, adding an e-mail address, the e-mail
// preferences and the diagnostic privacy of stored voice-command records. None of these
// changes who is signed in.
#include <nlohmann/json.hpp>
#include <set>

#include "app/auth/api/messages.h"
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/time/time.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

constexpr std::string_view kAccountEmail = "account email";
constexpr std::string_view kEmailPreferences = "email preferences";
constexpr std::chrono::seconds kMaxRecordLifetime{30 * 24 * 3600};

AuthResult Failure(std::string message) {
  AuthResult r;
  r.Error = std::move(message);
  return r;
}

std::string TextOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}
bool BoolOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}
// Present and not null.
const json* Member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}
std::optional<std::string> NullableText(const json& obj, const char* key) {
  const json* v = Member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string Encode(base::JsonWriter& w) { return w.Finish().value_or("{}"); }

std::optional<DiagnosticRecord> ParseRecord(const json& j) {
  if (!j.is_object()) return std::nullopt;
  DiagnosticRecord r;
  r.Transcript = TextOf(j, "transcript");
  r.Lane = TextOf(j, "lane");
  r.GameID = NullableText(j, "game_id");
  r.SpeechLocale = TextOf(j, "speech_locale");
  r.ResponseLocale = TextOf(j, "response_locale");
  if (const json* rr = Member(j, "returned_result"); rr && rr->is_object()) {
    r.ReturnedResult = rr->dump();
  }
  if (const json* st = Member(j, "http_status"); st && st->is_number_integer()) {
    r.HTTPStatus = st->get<int64_t>();
  }
  r.ResultType = TextOf(j, "result_type");
  r.Outcome = TextOf(j, "outcome");
  r.ErrorCode = NullableText(j, "error_code");
  r.CreatedAt = TextOf(j, "created_at");
  r.ExpiresAt = TextOf(j, "expires_at");
  return r;
}

}  // namespace

// ---- Records and their JSON ----

std::string AccountSummaryJson(const AccountSummary& s) {
  base::JsonWriter w;
  w.BeginObject()
      .StringField("email", s.Email)
      .BoolField("emailVerified", s.EmailVerified)
      .BoolField("requiresEmail", s.RequiresEmail)
      .Key("connections")
      .BeginArray();
  for (const AccountConnection& c : s.Connections) {
    w.BeginObject()
        .StringField("provider", c.Provider, base::kOmitEmpty)
        .StringField("accountId", c.AccountID, base::kOmitEmpty)
        .StringField("displayName", c.DisplayName, base::kOmitEmpty)
        .StringField("linkedAt", c.LinkedAt, base::kOmitEmpty)
        .EndObject();
  }
  w.EndArray().EndObject();
  return Encode(w);
}

std::string EmailPreferencesResultJson(const EmailPreferencesResult& r) {
  base::JsonWriter w;
  w.BeginObject()
      .BoolField("success", r.Success)
      .StringField("error", r.Error)
      .Key("preferences")
      .BeginObject()
      .StringField("email", r.Preferences.Email)
      .BoolField("marketing_emails", r.Preferences.MarketingEmails)
      .BoolField("update_emails", r.Preferences.UpdateEmails)
      .EndObject()
      .EndObject();
  return Encode(w);
}

std::string DiagnosticRecordsJson(const std::vector<DiagnosticRecord>& records) {
  base::JsonWriter w;
  w.BeginArray();
  for (const DiagnosticRecord& r : records) {
    w.BeginObject().StringField("transcript", r.Transcript).StringField("lane", r.Lane);
    w.Key("game_id");
    r.GameID ? w.String(*r.GameID) : w.Null();
    w.StringField("speech_locale", r.SpeechLocale)
        .StringField("response_locale", r.ResponseLocale)
        .RawField("returned_result", r.ReturnedResult.empty() ? "null" : r.ReturnedResult)
        .IntField("http_status", r.HTTPStatus)
        .StringField("result_type", r.ResultType)
        .StringField("outcome", r.Outcome);
    w.Key("error_code");
    r.ErrorCode ? w.String(*r.ErrorCode) : w.Null();
    w.StringField("created_at", r.CreatedAt).StringField("expires_at", r.ExpiresAt).EndObject();
  }
  w.EndArray();
  return w.Finish().value_or("[]");
}

bool validDiagnosticRecord(const DiagnosticRecord& r) {
  if (r.Lane != "game" && r.Lane != "system") return false;
  if (r.Transcript.empty() || r.ReturnedResult.empty()) return false;
  if (r.HTTPStatus < 100 || r.HTTPStatus > 599) return false;
  auto created = base::ParseRFC3339(r.CreatedAt);
  auto expires = base::ParseRFC3339(r.ExpiresAt);
  if (!created || !expires) return false;
  const auto life = expires->ToTimePoint() - created->ToTimePoint();
  return life > decltype(life)::zero() && life <= kMaxRecordLifetime;
}

std::string DiagnosticPrivacyStateJson(const DiagnosticPrivacyState& s) {
  base::JsonWriter w;
  w.BeginObject().BoolField("objected", s.Objected).EndObject();
  return Encode(w);
}
std::string DiagnosticPrivacyObjectResultJson(const DiagnosticPrivacyObjectResult& r) {
  base::JsonWriter w;
  w.BeginObject()
      .BoolField("objected", r.Objected)
      .IntField("deletedRecords", r.DeletedRecords)
      .EndObject();
  return Encode(w);
}
std::string DiagnosticEraseResultJson(const DiagnosticEraseResult& r) {
  base::JsonWriter w;
  w.BeginObject().IntField("deletedRecords", r.DeletedRecords).EndObject();
  return Encode(w);
}

// ---- Operations ----

std::optional<authSessionOrigin> AuthService::signedInOrigin() {
  checkOfflineExpiry();
  std::shared_lock lk(mu_);
  if (state_.Status != kAuthStatusAuthenticated || auth_text::Blank(access_token_)) {
    return std::nullopt;
  }
  return authSessionOrigin{base::TrimmedUnicode(access_token_), session_generation_, false};
}

base::Result<AccountSummary> AuthService::GetAccountSummary() {
  auto origin = signedInOrigin();
  if (!origin) return base::Failf("not authenticated");
  auto body = apiRequest("GET", "/v1/account", std::nullopt, origin->token);
  if (!body) return base::Fail(base::Wrap(body.error(), "get account summary"));
  auto doc = base::ParseJson(*body);
  if (!doc.is_object()) {
    return base::Fail(base::Wrap(base::Error::New("not a JSON object"), "parse account summary"));
  }
  AccountSummary s;
  s.Email = TextOf(doc, "email");
  s.EmailVerified = BoolOf(doc, "emailVerified");
  s.RequiresEmail = BoolOf(doc, "requiresEmail");
  if (const json* list = Member(doc, "connections")) {
    if (!list->is_array()) {
      return base::Fail(
          base::Wrap(base::Error::New("connections is not a list"), "parse account summary"));
    }
    for (const json& c : *list) {
      if (!c.is_object()) continue;
      s.Connections.push_back({TextOf(c, "provider"), TextOf(c, "accountId"),
                               TextOf(c, "displayName"), TextOf(c, "linkedAt")});
    }
  }
  return s;
}

AuthResult AuthService::RequestAccountEmailCode(const std::string& email) {
  auto origin = signedInOrigin();
  if (!origin) return Failure("Not authenticated");
  base::JsonWriter w;
  w.BeginObject().StringField("email", base::TrimmedUnicode(email)).EndObject();
  auto body = apiRequest("POST", "/v1/account/email/request", Encode(w), origin->token);
  if (!body) return Failure(authOperationErrorMessage(kAccountEmail, body.error()));
  AuthResult r;
  r.Success = true;
  return r;
}

AuthResult AuthService::ConfirmAccountEmail(const std::string& email, const std::string& code) {
  auto origin = signedInOrigin();
  if (!origin) return Failure("Not authenticated");
  base::JsonWriter w;
  w.BeginObject().StringField("email", base::TrimmedUnicode(email)).StringField("code", base::TrimmedUnicode(code)).EndObject();
  auto body = apiRequest("POST", "/v1/account/email/confirm", Encode(w), origin->token);
  if (!body) return Failure(authOperationErrorMessage(kAccountEmail, body.error()));
  AuthResult r;
  r.Success = true;
  // A busy or unreachable server leaves the session as it was without an error; the details
  // are refreshed only when the re-validation committed a new session.
  const authSessionOrigin before = currentSessionOrigin();
  if (!refreshTokenForOrigin(before) || sessionOriginMatches(before)) {
    r.Warning = "Email verified, but Ombrel could not refresh the local account details yet.";
  }
  return r;
}

namespace {

EmailPreferencesResult PreferencesReply(const base::Result<std::string>& body) {
  EmailPreferencesResult r;
  if (!body) {
    r.Error = authOperationErrorMessage(kEmailPreferences, body.error());
    return r;
  }
  auto doc = base::ParseJson(*body);
  if (!doc.is_object()) {
    r.Error = "Failed to parse response";
    return r;
  }
  r.Success = true;
  r.Preferences = {TextOf(doc, "email"), BoolOf(doc, "marketing_emails"),
                   BoolOf(doc, "update_emails")};
  return r;
}

}  // namespace

EmailPreferencesResult AuthService::GetEmailPreferences() {
  const std::string token = base::TrimmedUnicode(AccessToken());
  if (token.empty()) return {false, "Not authenticated", {}};
  return PreferencesReply(apiRequest("GET", "/v1/email/preferences", std::nullopt, token));
}

EmailPreferencesResult AuthService::UpdateEmailPreferences(bool marketing_emails,
                                                           bool update_emails) {
  const std::string token = base::TrimmedUnicode(AccessToken());
  if (token.empty()) return {false, "Not authenticated", {}};
  base::JsonWriter w;
  w.BeginObject()
      .BoolField("marketing_emails", marketing_emails)
      .BoolField("update_emails", update_emails)
      .EndObject();
  return PreferencesReply(apiRequest("PUT", "/v1/email/preferences", Encode(w), token));
}

base::Error AuthService::diagnosticPrivacyRequest(std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& body,
                                                  const authSessionOrigin& origin,
                                                  std::string& reply) {
  checkOfflineExpiry();
  {
    std::shared_lock lk(mu_);
    if (state_.Status != kAuthStatusAuthenticated || origin.token.empty()) {
      return base::Error::New("not authenticated");
    }
  }
  auto got = apiRequest(method, path, body, origin.token);
  if (!got) return got.error();
  if (!sessionOriginMatches(origin)) return errAuthSessionChanged();
  auto doc = base::ParseJson(*got);
  if (doc.is_discarded()) return base::Error::New("invalid diagnostic privacy response");
  reply = std::move(*got);
  return {};
}

namespace {

// One privacy request's reply, parsed; the request's own errors are already wrapped.
base::Result<json> PrivacyReply(base::Error err, const std::string& reply, std::string_view prefix) {
  if (err) return base::Fail(base::Wrap(err, prefix));
  return base::ParseJson(reply);
}

// "deleted_records" present and not negative.
std::optional<int64_t> DeletedCount(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const json* v = Member(doc, "deleted_records");
  if (!v || !v->is_number_integer() || v->get<int64_t>() < 0) return std::nullopt;
  return v->get<int64_t>();
}
std::optional<bool> Objected(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const json* v = Member(doc, "objected");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace

base::Result<DiagnosticPrivacyState> AuthService::GetDiagnosticPrivacy() {
  constexpr std::string_view kPrefix = "get diagnostic privacy";
  const authSessionOrigin origin = currentSessionOrigin();
  std::string reply;
  base::Error err = diagnosticPrivacyRequest("GET", "/v1/privacy/diagnostics", std::nullopt,
                                             origin, reply);
  json doc = TRY(PrivacyReply(err, reply, kPrefix));
  auto objected = Objected(doc);
  if (!objected) return base::Failf("invalid diagnostic privacy response");
  return DiagnosticPrivacyState{*objected};
}

base::Result<DiagnosticPrivacyObjectResult> AuthService::ObjectToDiagnosticReview() {
  const authSessionOrigin origin = currentSessionOrigin();
  std::string reply;
  base::Error err = diagnosticPrivacyRequest("POST", "/v1/privacy/diagnostics/object",
                                             std::nullopt, origin, reply);
  json doc = TRY(PrivacyReply(err, reply, "object to diagnostic review"));
  auto objected = Objected(doc);
  auto deleted = DeletedCount(doc);
  if (!objected || !*objected || !deleted) {
    return base::Failf("invalid diagnostic objection response");
  }
  return DiagnosticPrivacyObjectResult{true, *deleted};
}

base::Result<DiagnosticPrivacyState> AuthService::ResumeDiagnosticReview() {
  const authSessionOrigin origin = currentSessionOrigin();
  std::string reply;
  base::Error err = diagnosticPrivacyRequest("POST", "/v1/privacy/diagnostics/resume",
                                             std::nullopt, origin, reply);
  json doc = TRY(PrivacyReply(err, reply, "resume diagnostic review"));
  auto objected = Objected(doc);
  if (!objected || *objected) return base::Failf("invalid diagnostic resumption response");
  return DiagnosticPrivacyState{false};
}

base::Result<DiagnosticEraseResult> AuthService::EraseDiagnosticRecords() {
  const authSessionOrigin origin = currentSessionOrigin();
  std::string reply;
  base::Error err = diagnosticPrivacyRequest("POST", "/v1/privacy/diagnostics/erase",
                                             std::nullopt, origin, reply);
  json doc = TRY(PrivacyReply(err, reply, "erase diagnostic records"));
  auto deleted = DeletedCount(doc);
  if (!deleted) return base::Failf("invalid diagnostic erasure response");
  return DiagnosticEraseResult{*deleted};
}

base::Result<std::vector<DiagnosticRecord>> AuthService::GetDiagnosticRecords() {
  const authSessionOrigin origin = currentSessionOrigin();
  std::string cursor;
  std::vector<DiagnosticRecord> out;
  std::set<std::string> seen;
  for (;;) {
    base::JsonWriter w;
    w.BeginObject().StringField("cursor", cursor, base::kOmitEmpty).EndObject();
    std::string reply;
    base::Error err = diagnosticPrivacyRequest("POST", "/v1/privacy/diagnostics/records",
                                               Encode(w), origin, reply);
    json doc = TRY(PrivacyReply(err, reply, "get diagnostic records"));
    if (!sessionOriginMatches(origin)) return base::Fail(errAuthSessionChanged());
    const json* records = doc.is_object() ? Member(doc, "records") : nullptr;
    const json* more = doc.is_object() ? Member(doc, "has_more") : nullptr;
    if (!records || !records->is_array() || !more || !more->is_boolean()) {
      return base::Failf("invalid diagnostic records response");
    }
    std::vector<DiagnosticRecord> page;
    for (const json& j : *records) {
      auto r = ParseRecord(j);
      if (!r || !validDiagnosticRecord(*r)) return base::Failf("invalid diagnostic record");
      page.push_back(std::move(*r));
    }
    out.insert(out.end(), std::make_move_iterator(page.begin()),
               std::make_move_iterator(page.end()));
    if (!more->get<bool>()) return out;
    const json* next = Member(doc, "next_cursor");
    if (!next || !next->is_string() || next->get<std::string>().empty() ||
        next->get<std::string>().size() > 256) {
      return base::Failf("invalid diagnostic records cursor");
    }
    cursor = next->get<std::string>();
    if (!seen.insert(cursor).second) return base::Failf("repeated diagnostic records cursor");
  }
}

}  // namespace ombrel::app
