// Completing a session's identity (user ID, e-mail, display name) from the server.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"
#include "base/formats/bounded_json.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

using auth_text::FirstNonBlank;

namespace {
// The session check's reply as far as the user goes; absent or null when there is none.
struct SessionUserReply {
  TokenMetadata user;
};
constexpr auto JsonFieldsOf(const SessionUserReply*) {
  return std::tuple{base::JsonKey("user", &SessionUserReply::user)};
}
}  // namespace

base::Result<SessionData> AuthService::resolveSessionProfile(SessionData d) {
  if (!d.SessionValidated) {
    auto checked = refreshTokenInternal(d.AccessToken);
    if (checked) {
      checked->UserID = FirstNonBlank(checked->UserID, d.UserID);
      checked->Email = FirstNonBlank(checked->Email, d.Email);
      checked->Name = FirstNonBlank(checked->Name, d.Name);
      d = std::move(*checked);
    } else if (shouldForceLogoutOnRefreshError(checked.error())) {
      return base::Fail(checked.error());
    }
  }
  if (auth_text::Blank(d.Name)) d.Name = d.Email;
  if (auth_text::Blank(d.UserID) || auth_text::Blank(d.Email)) {
    auto user = fetchSessionUser(d.AccessToken);
    if (user) {
      d.UserID = FirstNonBlank(user->userID, d.UserID);
      d.Email = FirstNonBlank(user->email, d.Email);
      d.Name = FirstNonBlank(user->name, d.Name);
    } else if (shouldForceLogoutOnRefreshError(user.error())) {
      return base::Fail(user.error());
    }
  }
  rememberTokenMetadata(d.AccessToken, d.UserID, d.Email, d.Name);
  return d;
}

base::Result<TokenMetadata> AuthService::fetchSessionUser(const std::string& token) {
  std::string body = TRY(apiRequest("GET", "/v1/auth/session", std::nullopt, token));
  auto doc = base::ParseJson(body);
  SessionUserReply reply;
  base::Error err = doc.is_object() ? engine::ReadJsonTable(doc, reply, engine::kJsonPathReader)
                                    : base::Error::New("not a JSON object");
  if (err) return base::Fail(base::Wrap(err, "failed to parse session response"));
  return std::move(reply.user);
}

}  // namespace ombrel::app
