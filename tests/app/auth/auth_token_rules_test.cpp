#include "app/auth/tokens/token_rules.h"

#include <gtest/gtest.h>

#include "app/auth/records.h"
#include "base/concurrency/context.h"
#include "base/text/encoding.h"

namespace ombrel::app {
namespace {

base::Error Refused(int status, std::string code = "", std::string message = "") {
  return authRequestError::Make(status, std::move(code), std::move(message));
}

TEST(AuthTokenRulesTest, ClassifiesFailedSessionChecks) {
  struct Case {
    const char* name;
    base::Error err;
    bool transient, forces, client;
  } cases[] = {
      {"401", Refused(401), false, true, true},
      {"403", Refused(403, "forbidden"), false, true, true},
      {"400 plain", Refused(400, "bad_request"), false, true, true},
      {"400 empty", Refused(400), false, true, true},
      {"400 timeout", Refused(400, "auth_dependency_timeout"), true, false, true},
      {"400 timeout and expired refresh token", Refused(400, "", "timeout: refresh token expired"),
       true, true, true},
      {"404", Refused(404), false, false, true},
      {"408", Refused(408), true, false, true},
      {"429", Refused(429), true, false, true},
      {"500", Refused(500), true, false, false},
      {"503", Refused(503), true, false, false},
      {"wrapped 503", base::Wrap(Refused(503), "validate"), true, false, false},
      {"connection refused",
       base::Error::New("request failed: Get \"http://127.0.0.1:1/\": connect: connection refused"),
       true, false, false},
      {"deadline", base::Wrap(base::DeadlineExceeded(), "request failed"), true, false, false},
      {"status text 401", base::Error::New("upstream said status 401"), false, true, true},
      {"invalid_grant text", base::Error::New("oauth: invalid_grant"), false, true, false},
      {"parse failure", base::Error::New("failed to parse session response: x"), false, false,
       false},
      {"no error", base::Error(), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTransientRefreshError(c.err), c.transient);
    EXPECT_EQ(shouldForceLogoutOnRefreshError(c.err), c.forces);
    EXPECT_EQ(isClientAuthFailure(c.err), c.client);
  }
  EXPECT_TRUE(indicatesInvalidRefreshToken("the refresh token was revoked"));
  EXPECT_FALSE(indicatesInvalidRefreshToken("refresh token"));
  EXPECT_FALSE(indicatesInvalidRefreshToken(""));
}

std::string Jwt(std::string_view payload) {
  return "eyJhbGciOiJub25lIn0." + base::Base64RawUrlEncode(payload) + ".sig";
}

TEST(AuthTokenRulesTest, DecodesTheUserIDHintOfAJwt) {
  EXPECT_EQ(decodeUserIDFromJWT(Jwt(R"({"sub":"u-42"})")), "u-42");
  // Payload lengths that need one and two "=" of padding.
  EXPECT_EQ(decodeUserIDFromJWT(Jwt(R"({"sub":"u-4"})")), "u-4");
  EXPECT_EQ(decodeUserIDFromJWT(Jwt(R"({"sub":"u-43"} )")), "u-43");
  EXPECT_EQ(decodeUserIDFromJWT("opaque-session-token"), "");
  EXPECT_EQ(decodeUserIDFromJWT(Jwt(R"({"sub":7})")), "");
  EXPECT_EQ(decodeUserIDFromJWT("a.!!!.c"), "");

  // What the server told us about a token comes first.
  const std::string token = Jwt(R"({"sub":"claimed"})");
  rememberTokenMetadata("  " + token + " ", "confirmed", "a@example.com", "A");
  EXPECT_EQ(decodeUserIDFromJWT(token), "confirmed");
  EXPECT_EQ(tokenMetadataFor(token)->email, "a@example.com");
  rememberTokenMetadata("   ", "x", "", "");
  EXPECT_FALSE(tokenMetadataFor(""));
}

}  // namespace
}  // namespace ombrel::app
