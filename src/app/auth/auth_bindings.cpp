#include "app/auth/auth_bindings.h"

#include <nlohmann/json.hpp>

#include "app/auth/account.h"
#include "app/auth/interfaces.h"
#include "app/auth/signin/oauth.h"
#include "app/auth/records.h"
#include "app/auth/service.h"
#include "app/shell/bridge/bridge_args.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

// The service's own encoders give text; the bridge answers with the value.
json Parsed(const std::string& text) { return json::parse(text); }

template <typename T, typename Encode>
base::Result<json> Encoded(const base::Result<T>& r, Encode encode) {
  if (!r) return std::unexpected(r.error());
  return Parsed(encode(*r));
}

base::Result<json> Done(const base::Error& err) {
  if (err) return std::unexpected(err);
  return nullptr;
}

}  // namespace

void BindAuthService(platform::BridgeTable& table, AuthService& s) {
  const std::string obj = "AuthService";
  auto bindResult = [&](const std::string& method, std::function<base::Result<AuthResult>(const json&)> fn) {
    table.Bind(obj, method, [fn = std::move(fn)](const json& args) -> base::Result<json> {
      return Parsed(AuthResultJson(TRY(fn(args))));
    });
  };

  table.Bind(obj, "GetAuthState", [&s](const json&) -> base::Result<json> { return Parsed(AuthStateJson(s.GetAuthState())); });
  bindResult("Login", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    return s.Login(email, TRY(StringArg(a, 1)));
  });
  bindResult("LoginWithRemember", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    const std::string password = TRY(StringArg(a, 1));
    return s.LoginWithRemember(email, password, TRY(BoolArg(a, 2)));
  });
  bindResult("Register", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    return s.Register(email, TRY(StringArg(a, 1)));
  });
  bindResult("RegisterWithPreferences", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    const std::string password = TRY(StringArg(a, 1));
    const bool marketing = TRY(BoolArg(a, 2));
    return s.RegisterWithPreferences(email, password, marketing, TRY(BoolArg(a, 3)));
  });
  bindResult("VerifyEmailCode", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    return s.VerifyEmailCode(email, TRY(StringArg(a, 1)));
  });
  bindResult("ResendEmailVerificationCode",
             [&s](const json& a) -> base::Result<AuthResult> { return s.ResendEmailVerificationCode(TRY(StringArg(a, 0))); });
  bindResult("RequestPasswordReset",
             [&s](const json& a) -> base::Result<AuthResult> { return s.RequestPasswordReset(TRY(StringArg(a, 0))); });
  bindResult("ResetPassword", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    const std::string otp = TRY(StringArg(a, 1));
    return s.ResetPassword(email, otp, TRY(StringArg(a, 2)));
  });
  bindResult("SendWelcomeEmail", [&s](const json&) -> base::Result<AuthResult> { return s.SendWelcomeEmail(); });
  bindResult("Logout", [&s](const json&) -> base::Result<AuthResult> { return s.Logout(); });
  table.Bind(obj, "ContinueAsGuest",
             [&s](const json&) -> base::Result<json> { return Parsed(AuthStateJson(s.ContinueAsGuest())); });
  bindResult("SetOfflineMode",
             [&s](const json& a) -> base::Result<AuthResult> { return s.SetOfflineMode(TRY(BoolArg(a, 0))); });
  table.Bind(obj, "IsOffline", [&s](const json&) -> base::Result<json> { return s.IsOffline(); });
  table.Bind(obj, "GetAccountSummary",
             [&s](const json&) { return Encoded(s.GetAccountSummary(), AccountSummaryJson); });
  bindResult("RequestAccountEmailCode",
             [&s](const json& a) -> base::Result<AuthResult> { return s.RequestAccountEmailCode(TRY(StringArg(a, 0))); });
  bindResult("ConfirmAccountEmail", [&s](const json& a) -> base::Result<AuthResult> {
    const std::string email = TRY(StringArg(a, 0));
    return s.ConfirmAccountEmail(email, TRY(StringArg(a, 1)));
  });
  table.Bind(obj, "GetEmailPreferences", [&s](const json&) -> base::Result<json> {
    return Parsed(EmailPreferencesResultJson(s.GetEmailPreferences()));
  });
  table.Bind(obj, "UpdateEmailPreferences", [&s](const json& a) -> base::Result<json> {
    const bool marketing = TRY(BoolArg(a, 0));
    return Parsed(EmailPreferencesResultJson(s.UpdateEmailPreferences(marketing, TRY(BoolArg(a, 1)))));
  });
  table.Bind(obj, "GetDiagnosticPrivacy",
             [&s](const json&) { return Encoded(s.GetDiagnosticPrivacy(), DiagnosticPrivacyStateJson); });
  table.Bind(obj, "ObjectToDiagnosticReview", [&s](const json&) {
    return Encoded(s.ObjectToDiagnosticReview(), DiagnosticPrivacyObjectResultJson);
  });
  table.Bind(obj, "ResumeDiagnosticReview",
             [&s](const json&) { return Encoded(s.ResumeDiagnosticReview(), DiagnosticPrivacyStateJson); });
  table.Bind(obj, "GetDiagnosticRecords",
             [&s](const json&) { return Encoded(s.GetDiagnosticRecords(), DiagnosticRecordsJson); });
  table.Bind(obj, "EraseDiagnosticRecords",
             [&s](const json&) { return Encoded(s.EraseDiagnosticRecords(), DiagnosticEraseResultJson); });
  table.Bind(obj, "StartOAuth", [&s](const json& a) -> base::Result<json> { return Done(s.StartOAuth(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "StartOAuthLink",
             [&s](const json& a) -> base::Result<json> { return Done(s.StartOAuthLink(TRY(StringArg(a, 0)))); });
  table.Bind(obj, "CancelOAuth", [&s](const json&) { return Done(s.CancelOAuth()); });
  table.Bind(obj, "GetPendingBrowserHandoffAccount", [&s](const json&) -> base::Result<json> {
    return Parsed(BrowserHandoffAccountJson(s.GetPendingBrowserHandoffAccount()));
  });
  table.Bind(obj, "ConfirmPendingBrowserHandoff", [&s](const json&) -> base::Result<json> {
    auto state = s.ConfirmPendingBrowserHandoff();
    if (!state) return std::unexpected(state.error());
    return Parsed(AuthStateJson(*state));
  });
  table.Bind(obj, "DeclinePendingBrowserHandoff", [&s](const json&) -> base::Result<json> {
    s.DeclinePendingBrowserHandoff();
    return nullptr;
  });
  table.Bind(obj, "RecordAuthScreenViewed", [&s](const json&) -> base::Result<json> {
    s.RecordAuthScreenViewed();
    return nullptr;
  });
  table.Bind(obj, "RecordGuestCreateAccountClicked", [&s](const json&) -> base::Result<json> {
    s.RecordGuestCreateAccountClicked();
    return nullptr;
  });
}

}  // namespace ombrel::app
