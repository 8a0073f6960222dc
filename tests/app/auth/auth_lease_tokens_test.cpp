// The account-bound token provider: answers only for the signed-in account, and never commits
// a re-validation that names another one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/auth/tokens/lease_tokens.h"
#include "auth_harness.h"

namespace ombrel::app::testing {
namespace {

using AuthLeaseTokensTest = AuthHarness;

TEST_F(AuthLeaseTokensTest, AnswersOnlyWhileTheAccountIsSignedIn) {
  authorityLeaseTokenProvider none(nullptr);
  EXPECT_EQ(none.AccessToken(), "");
  EXPECT_EQ(none.GetUserID(), "");
  EXPECT_EQ(none.RefreshToken().error().Message(), "authentication service is unavailable");

  AuthService& s = Restart();
  authorityLeaseTokenProvider lease(&s);
  EXPECT_EQ(lease.AccessToken(), "");
  EXPECT_TRUE(base::Is(lease.RefreshToken().error(), errAuthSessionChanged()));
  s.ContinueAsGuest();
  EXPECT_EQ(lease.AccessToken(), "");

  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  EXPECT_EQ(lease.AccessToken(), "jwt-for-tok-1");
  EXPECT_EQ(lease.GetUserID(), "user-1");
  EXPECT_EQ(lease.APIKey(), "");

  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  clock_.Advance(std::chrono::hours(24));
  EXPECT_EQ(lease.AccessToken(), "") << "offline mode has run out";
}

TEST_F(AuthLeaseTokensTest, ARevalidationKeepsTheAuthorityOrRefusesAnotherAccount) {
  AuthService& s = SignedIn();
  authorityLeaseTokenProvider lease(&s);
  const uint64_t generation = s.currentSessionOrigin().generation;
  const std::string revision = s.SessionRevision();
  auto ok = lease.RefreshToken();
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "jwt-for-tok-1");
  EXPECT_EQ(s.currentSessionOrigin().generation, generation + 1);
  EXPECT_EQ(s.SessionRevision(), revision) << "the same account: the authority stands";

  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/session") return false;
    r.set_content(nlohmann::json({{"session", {{"token", "tok-1"}, {"userId", "user-2"}}},
                                  {"user", {{"id", "user-2"}, {"email", "eve@example.com"}}}})
                      .dump(),
                  "application/json");
    return true;
  });
  const AuthState before = s.GetAuthState();
  EXPECT_TRUE(base::Is(lease.RefreshToken().error(), errAuthSessionChanged()));
  EXPECT_EQ(s.GetAuthState(), before);

  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/session") return false;
    r.status = 401;
    return true;
  });
  EXPECT_FALSE(lease.RefreshToken());
  EXPECT_TRUE(Eventually([&] { return s.GetAuthState().Status == "unauthenticated"; }))
      << "signed out in the background";
}

}  // namespace
}  // namespace ombrel::app::testing
