// The one request core of the account API (headers, bearer, reply limits, the error form) and
// the session check built on it.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/http/url.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {
namespace {


bool IsDiagnosticPath(std::string_view path) {
  return path.starts_with("/v1/privacy/diagnostics") || path.starts_with("/v1/setup-diagnostics/");
}

// A refused request's body.
struct ErrorReply {
  std::string error, message, error_description;
};

constexpr auto JsonFieldsOf(const ErrorReply*) {
  using V = ErrorReply;
  using base::JsonKey;
  return std::tuple{JsonKey("error", &V::error), JsonKey("message", &V::message),
                    JsonKey("error_description", &V::error_description)};
}

// The session check's reply: the session and its user, each absent or null when there is none.
struct SessionReply {
  struct Session {
    std::string token, expiresAt, userId;
  };
  std::optional<Session> session;
  std::optional<TokenMetadata> user;
};

constexpr auto JsonFieldsOf(const SessionReply::Session*) {
  using V = SessionReply::Session;
  using base::JsonKey;
  return std::tuple{JsonKey("token", &V::token), JsonKey("expiresAt", &V::expiresAt), JsonKey("userId", &V::userId)};
}

constexpr auto JsonFieldsOf(const SessionReply*) {
  using base::JsonKey;
  return std::tuple{JsonKey("session", &SessionReply::session), JsonKey("user", &SessionReply::user)};
}

base::Error RefusedReply(int status, const std::string& body) {
  std::string code, message;
  auto doc = base::ParseJson(body);
  // A body that does not read whole gives neither.
  ErrorReply reply;
  if (doc.is_object() && !engine::ReadJsonTable(doc, reply, engine::kJsonPathReader)) {
    code = base::TrimmedUnicode(reply.error);
    message = auth_text::FirstNonBlank(reply.message, reply.error_description);
  }
  return authRequestError::Make(status, std::move(code), std::move(message));
}

}  // namespace

base::Error AuthService::checkTransportAllowed(const std::string& url) {
  auto parsed = base::ParseURL(url);
  if (!parsed) return parsed.error();
  // Every account request carries a token or credentials.
  if (!base::CheckTokenTransport(url)) return {};
  return base::Error::Format(
      "refusing to send account requests to {:?}: plain HTTP is allowed only to loopback",
      parsed->scheme + "://" + parsed->HostPort());
}

base::Result<AuthAPIResponse> AuthService::apiRequestResponseWithContext(
    const base::Context& ctx, std::string_view method, std::string_view path,
    const std::optional<std::string>& payload_json, std::string_view token) {
  base::HttpRequest req;
  req.method = std::string(method);
  req.url = apiBaseURL() + std::string(path);
  if (auto err = checkTransportAllowed(req.url)) {
    return base::Fail(base::Wrap(err, "failed to create request"));
  }
  auto url = base::ParseURL(req.url);  // checked above
  if (payload_json) {
    req.body = *payload_json;
    req.SetHeader("Content-Type", "application/json");
  }
  base::SetOmbrelUserAgent(req);
  base::SetAppVersion(req);
  req.SetHeader("Origin", url->scheme + "://" + url->HostPort());
  req.bearer_token = std::string(token);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request_timeout_);
  const bool diagnostic = IsDiagnosticPath(path);
  req.max_body_bytes = diagnostic ? kDiagnosticReplyLimit : kAuthReplyLimit;

  // The body is taken piece by piece so that a read that breaks off after a refusal is still
  // known as one.
  int head_status = 0;
  std::string body;
  req.on_head = [&](const base::HttpResponse& head) { head_status = head.status; };
  req.on_body_chunk = [&](const base::HttpResponse& head, std::string_view chunk) {
    head_status = head.status;
    body.append(chunk);
    return base::Error();
  };
  auto resp = http_->Do(ctx, req);
  if (!resp) {
    const base::Error& err = resp.error();
    if (base::Is(err, base::BodyTooLarge())) {
      return base::Fail(base::Error::New(diagnostic ? "diagnostic privacy response is too large"
                                                    : "account API response is too large"));
    }
    if (head_status == 401 || head_status == 403) {
      return base::Fail(authRequestError::Make(
          head_status, "", "Authentication rejected before response body completed"));
    }
    if (head_status != 0) return base::Fail(base::Wrap(err, "failed to read response"));
    return base::Fail(base::Wrap(err, "request failed"));
  }
  if (resp->status < 200 || resp->status > 299) {
    return base::Fail(RefusedReply(resp->status, body));
  }
  return AuthAPIResponse{std::move(body), std::move(resp->headers)};
}

base::Result<std::string> AuthService::apiRequestWithContext(
    const base::Context& ctx, std::string_view method, std::string_view path,
    const std::optional<std::string>& payload_json, std::string_view token) {
  AuthAPIResponse reply =
      TRY(apiRequestResponseWithContext(ctx, method, path, payload_json, token));
  return std::move(reply.body);
}

base::Result<std::string> AuthService::apiRequest(std::string_view method, std::string_view path,
                                                  const std::optional<std::string>& payload_json,
                                                  std::string_view token) {
  auto sc = serviceContext();
  return apiRequestWithContext(sc->ctx(), method, path, payload_json, token);
}

base::Result<SessionData> AuthService::refreshTokenInternal(const std::string& token) {
  if (auth_text::Blank(token)) return base::Failf("no session token available");
  auto sc = serviceContext();
  AuthAPIResponse reply =
      TRY(apiRequestResponseWithContext(sc->ctx(), "GET", "/v1/auth/session", std::nullopt, token));

  auto parse_failure = [](base::Error err) {
    return base::Fail(base::Wrap(std::move(err), "failed to parse session response"));
  };
  auto doc = base::ParseJson(reply.body);
  if (doc.is_discarded() || !doc.is_object()) {
    return parse_failure(base::Error::New("not a JSON object"));
  }
  SessionReply got;
  if (base::Error err = engine::ReadJsonTable(doc, got, engine::kJsonPathReader)) return parse_failure(err);
  if (!got.session) {
    return base::Fail(
        authRequestError::Make(401, "invalid_session", "Session expired. Please sign in again."));
  }
  const TokenMetadata user = got.user.value_or(TokenMetadata{});
  const std::string& session_token = got.session->token;
  const std::string& session_user = got.session->userId;
  const std::string& expires_at = got.session->expiresAt;
  const std::string& user_id = user.userID;
  const std::string& email = user.email;
  const std::string& name = user.name;

  SessionData data;
  data.AccessToken = auth_text::Blank(session_token) ? token : base::TrimmedUnicode(session_token);
  data.UserID = auth_text::FirstNonBlank(session_user, user_id);
  data.Email = email;
  data.Name = name;
  for (const base::HttpHeader& h : reply.headers) {
    if (base::HeaderNameEquals(h.name, "Set-Auth-Jwt")) {
      data.APIToken = base::TrimmedUnicode(h.value);
      break;
    }
  }
  data.SessionValidated = true;
  if (auto t = base::ParseRFC3339(base::TrimmedUnicode(expires_at))) data.SessionExpiresAt = *t;
  return data;
}

}  // namespace ombrel::app
