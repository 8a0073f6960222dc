// E-mail and password sign-in, sign-up, one-time codes and the welcome e-mail. Each returns an
// AuthResult whose failures are whole sentences for the user.
#include <nlohmann/json.hpp>

#include "app/auth/api/messages.h"
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {


constexpr std::string_view kSignIn = "sign-in";
constexpr std::string_view kAccountCreation = "account creation";
constexpr std::string_view kEmailVerification = "email verification";
constexpr std::string_view kPasswordReset = "password reset";
constexpr std::string_view kWelcomeEmail = "welcome email";

AuthResult Failure(std::string message) {
  AuthResult r;
  r.Error = std::move(message);
  return r;
}
AuthResult Succeeded() {
  AuthResult r;
  r.Success = true;
  return r;
}

// The reply of the sign-in, sign-up and verification endpoints: {"token", "user"}.
struct AuthAPIReply {
  std::string token;  // trimmed; empty for an absent, null or blank token
  std::string id, email, name;
};

std::optional<AuthAPIReply> ParseAuthReply(const std::string& body) {
  auto doc = base::ParseJson(body);
  if (!doc.is_object()) return std::nullopt;
  AuthAPIReply out;
  auto text = [](const nlohmann::json& obj, const char* key, std::string& field) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  if (!text(doc, "token", out.token)) return std::nullopt;
  out.token = base::TrimmedUnicode(out.token);
  if (auto user = doc.find("user"); user != doc.end() && !user->is_null()) {
    if (!user->is_object()) return std::nullopt;
    if (!text(*user, "id", out.id) || !text(*user, "email", out.email) ||
        !text(*user, "name", out.name)) {
      return std::nullopt;
    }
  }
  return out;
}

// A JSON object of string and boolean members, in the order given.
std::optional<std::string> Payload(
    std::initializer_list<std::pair<std::string_view, std::string_view>> strings,
    std::initializer_list<std::pair<std::string_view, bool>> bools = {}) {
  base::JsonWriter w;
  w.BeginObject();
  for (const auto& [k, v] : strings) w.StringField(k, v);
  for (const auto& [k, v] : bools) w.BoolField(k, v);
  w.EndObject();
  auto out = w.Finish();
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace

std::optional<std::string> AuthService::commitNewSession(
    const SessionData& d, bool remember,
    const std::function<std::optional<std::string>()>& store_step) {
  TransitionLock tl = lockAuthorityTransition();
  if (auto message = store_step()) return message;
  authSessionOrigin origin;
  {
    std::unique_lock lk(mu_);
    origin = makeSessionCurrentLocked(d, remember);
  }
  tl.ReleaseAuthority();
  tl.ReleaseSession();
  emitAuthState();
  startRefreshLoop();
  checkVersionOnLoginForOrigin(d.AccessToken, origin);
  return std::nullopt;
}

authSessionOrigin AuthService::makeSessionCurrentLocked(const SessionData& d, bool remember) {
  offline_mode_ = false;
  offline_expires_.reset();
  access_token_ = d.AccessToken;
  refresh_token_str_ = d.AccessToken;
  api_jwt_ = d.APIToken;
  state_ = AuthState{std::string(kAuthStatusAuthenticated), d.UserID, d.Email, d.Name};
  remember_session_ = remember;
  ++session_generation_;
  ++authority_session_generation_;
  publishProductAnalyticsAuthorityLocked();
  return {base::TrimmedUnicode(d.AccessToken), session_generation_, false};
}

AuthResult AuthService::signInWithReply(const std::string& body, std::string_view label,
                                        std::string_view missing_token_message, bool remember,
                                        std::string_view persist_failure_message) {
  auto reply = ParseAuthReply(body);
  if (!reply) return Failure("Failed to parse response");
  if (reply->token.empty()) return Failure(std::string(missing_token_message));
  SessionData d;
  d.AccessToken = reply->token;
  d.UserID = reply->id;
  d.Email = reply->email;
  d.Name = reply->name;
  auto resolved = resolveSessionProfile(std::move(d));
  if (!resolved) return Failure(authOperationErrorMessage(label, resolved.error()));
  const SessionData& s = *resolved;
  auto message = commitNewSession(s, remember, [&]() -> std::optional<std::string> {
    if (remember) {
      if (persistSessionFile(s.AccessToken, s.UserID, s.Email, s.Name)) {
        return std::string(persist_failure_message);
      }
      return std::nullopt;
    }
    // Not remembered: a session stored earlier must not come back at the next start.
    if (auto err = clearSessionFile()) {
      const auto* inv = base::As<persistedSessionInvalidationError>(err);
      if (!inv || !inv->durable()) {
        return std::string("Login succeeded but previous saved sign-in could not be invalidated");
      }
    }
    return std::nullopt;
  });
  if (message) return Failure(*message);
  return Succeeded();
}

AuthResult AuthService::LoginWithRemember(const std::string& email, const std::string& password,
                                          bool remember_me) {
  if (statistics_) statistics_->SelectAuthMethod("email_sign_in");
  invalidateOAuthFlow();
  auto payload = Payload({{"email", email}, {"password", password}}, {{"rememberMe", remember_me}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/login", payload, "");
  if (!body) {
    if (isEmailNotVerifiedError(body.error())) {
      AuthResult r = Failure("Email verification required");
      r.RequiresVerification = true;
      return r;
    }
    return Failure(authOperationErrorMessage(kSignIn, body.error()));
  }
  return signInWithReply(*body, kSignIn, "Login response missing session token", remember_me,
                         "Login succeeded but failed to persist session");
}

AuthResult AuthService::Login(const std::string& email, const std::string& password) {
  return LoginWithRemember(email, password, true);
}

AuthResult AuthService::RegisterWithPreferences(const std::string& email,
                                                const std::string& password, bool marketing_emails,
                                                bool update_emails) {
  if (statistics_) statistics_->SelectAuthMethod("email_create_account");
  const std::string name = defaultSignupName(email);
  auto payload =
      Payload({{"email", email}, {"name", name}, {"password", password}},
              {{"marketing_emails", marketing_emails}, {"update_emails", update_emails}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/signup", payload, "");
  if (!body) return Failure(authOperationErrorMessage(kAccountCreation, body.error()));
  auto reply = ParseAuthReply(*body);
  if (!reply) return Failure("Failed to parse response");
  if (reply->token.empty()) {
    // The account exists; a session comes with the verified address.
    AuthResult r = Succeeded();
    r.RequiresVerification = true;
    return r;
  }
  AuthResult r = signInWithReply(*body, kAccountCreation, "", true,
                                 "Registration succeeded but failed to persist session");
  if (r.Success && statistics_) {
    statistics_->RecordCurrentAuthMilestone("account_created", {{"result", "success"}});
  }
  return r;
}

AuthResult AuthService::Register(const std::string& email, const std::string& password) {
  return RegisterWithPreferences(email, password, false, false);
}

AuthResult AuthService::VerifyEmailCode(const std::string& email, const std::string& otp) {
  auto payload = Payload({{"email", email}, {"otp", otp}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/email-otp/verify-email", payload, "");
  if (!body) return Failure(authOperationErrorMessage(kEmailVerification, body.error()));
  AuthResult r = signInWithReply(*body, kEmailVerification,
                                 "Verification succeeded but no session token was returned", true,
                                 "Verification succeeded but failed to persist session");
  if (r.Success && statistics_ && statistics_->CurrentAuthMethod() == "email_create_account") {
    statistics_->RecordCurrentAuthMilestone("account_created", {{"result", "success"}});
  }
  return r;
}

AuthResult AuthService::ResendEmailVerificationCode(const std::string& email) {
  auto payload = Payload({{"type", "email-verification"}, {"email", email}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/email-otp/send-verification-otp", payload, "");
  if (!body) return Failure(authOperationErrorMessage(kEmailVerification, body.error()));
  return Succeeded();
}

AuthResult AuthService::RequestPasswordReset(const std::string& email) {
  auto payload = Payload({{"email", email}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/email-otp/request-password-reset", payload, "");
  if (!body) return Failure(authOperationErrorMessage(kPasswordReset, body.error()));
  return Succeeded();
}

AuthResult AuthService::ResetPassword(const std::string& email, const std::string& otp,
                                      const std::string& new_password) {
  auto payload = Payload({{"email", email}, {"otp", otp}, {"password", new_password}});
  if (!payload) return Failure("Failed to encode request");
  auto body = apiRequest("POST", "/v1/auth/email-otp/reset-password", payload, "");
  if (!body) return Failure(authOperationErrorMessage(kPasswordReset, body.error()));
  return Succeeded();
}

AuthResult AuthService::SendWelcomeEmail() {
  const std::string token = AccessToken();
  if (auth_text::Blank(token)) return Failure("Not authenticated");
  auto body = apiRequest("POST", "/v1/email/welcome", std::nullopt, token);
  if (!body) return Failure(authOperationErrorMessage(kWelcomeEmail, body.error()));
  return Succeeded();
}

}  // namespace ombrel::app
