// Rules of the account service's tokens that need no service state: how a failed session
// check is classified, the process-wide metadata learnt about tokens, and the user-ID hint
// carried inside a JWT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/formats/json_record.h"

namespace ombrel::app {

struct refreshErrorDetail {
  int64_t status = 0;  // of an authRequestError; 0 otherwise
  std::string text;    // lower-cased and trimmed: "code message", or the error's text
  bool isRequestError = false;
};
refreshErrorDetail refreshErrorDetails(const base::Error& err);

// Server busy or unreachable: 5xx, 408, 429, "temporary"/"timeout" texts, transport failures.
bool isTransientRefreshError(const base::Error& err);
// The server rejected the session: 401, 403, most 400s, an invalid refresh token.
bool shouldForceLogoutOnRefreshError(const base::Error& err);
// Any 4xx.
bool isClientAuthFailure(const base::Error& err);
bool containsClientAuthStatusText(std::string_view text);
bool indicatesInvalidRefreshToken(std::string_view text);

struct TokenMetadata {
  std::string userID;
  std::string email;
  std::string name;
};
// As the account API sends a user ("id", "email", "name").
constexpr auto JsonFieldsOf(const TokenMetadata*) {
  using V = TokenMetadata;
  using base::JsonKey;
  return std::tuple{JsonKey("id", &V::userID), JsonKey("email", &V::email), JsonKey("name", &V::name)};
}
// What the service learnt about a token from the server; kept for the life of the process.
// A blank token is not stored.
void rememberTokenMetadata(std::string_view token, std::string user_id, std::string email,
                           std::string name);
std::optional<TokenMetadata> tokenMetadataFor(std::string_view token);

// The remembered user ID of the token, else the "sub" of its unverified JWT payload, else "".
// Only a hint: nothing here checks the signature, so it never stands for a confirmed account.
std::string decodeUserIDFromJWT(std::string_view token);

}  // namespace ombrel::app
