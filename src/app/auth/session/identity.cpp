// Completing a session's identity (user ID, e-mail, display name) from the server.
#include <nlohmann/json.hpp>

#include "app/auth/service.h"
#include "app/auth/text.h"
#include "app/auth/tokens/token_rules.h"
#include "base/formats/bounded_json.h"

namespace ombrel::app {

using auth_text::FirstNonBlank;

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
  auto fail = [](std::string why) {
    return base::Fail(
        base::Wrap(base::Error::New(std::move(why)), "failed to parse session response"));
  };
  auto doc = base::ParseJson(body);
  if (!doc.is_object()) return fail("not a JSON object");
  TokenMetadata out;
  auto user = doc.find("user");
  if (user == doc.end() || user->is_null()) return out;
  if (!user->is_object()) return fail("user is not an object");
  for (auto [key, field] : {std::pair{"id", &out.userID}, std::pair{"email", &out.email},
                            std::pair{"name", &out.name}}) {
    auto it = user->find(key);
    if (it == user->end() || it->is_null()) continue;
    if (!it->is_string()) return fail(fmt::format("{} is not a string", key));
    *field = it->get<std::string>();
  }
  return out;
}

}  // namespace ombrel::app
