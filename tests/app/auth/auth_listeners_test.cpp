// Auth-state listeners: when they are called, with what, and that they may call back into the
// service (they run after its locks are released).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth_harness.h"

namespace ombrel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

using AuthListenersTest = AuthHarness;

using Transition = std::pair<std::string, std::string>;  // previous and next status

TEST_F(AuthListenersTest, ListenersSeeEachChangeOnceAndMayCallBackIntoTheService) {
  AuthService& s = Restart();
  std::vector<Transition> seen;
  std::vector<std::string> seen_inside;
  Unsubscribe late;
  bool signed_out_from_listener = false;
  Unsubscribe unsubscribe = s.addAuthStateListener([&](const AuthState& prev,
                                                       const AuthState& next) {
    seen.emplace_back(prev.Status, next.Status);
    // Everything a listener might do: read, register, and even start a transition.
    seen_inside.push_back(s.GetAuthState().Status + "/" + s.AccessToken() + "/" + s.GetUserID());
    (void)s.SessionRevision();
    if (!late) late = s.addAuthStateListener([](const AuthState&, const AuthState&) {});
    if (next.Status == "authenticated" && !signed_out_from_listener) {
      signed_out_from_listener = true;
      EXPECT_TRUE(s.Logout().Success);
    }
  });

  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_EQ(clock_.Waiters(), 0u) << "no re-validation for a session that already ended";
  EXPECT_THAT(seen, ElementsAre(Pair("unauthenticated", "authenticated"),
                                Pair("authenticated", "unauthenticated")));
  EXPECT_THAT(seen_inside, ElementsAre("authenticated/jwt-for-tok-1/user-1", "unauthenticated//"));

  // No change, no call; a re-validation that keeps the account notifies nobody.
  EXPECT_FALSE(s.emitAuthState());
  s.Logout();
  EXPECT_EQ(seen.size(), 2u);

  unsubscribe();
  unsubscribe();  // harmless
  s.ContinueAsGuest();
  EXPECT_EQ(seen.size(), 2u);
  late();
}

TEST_F(AuthListenersTest, ASnapshotRegistrationMissesNothingAndRepeatsNothing) {
  AuthService& s = SignedIn();
  std::vector<Transition> seen;
  auto [unsubscribe, snapshot] =
      s.addAuthStateListenerWithSnapshot([&](const AuthState& prev, const AuthState& next) {
        seen.emplace_back(prev.Status, next.Status);
      });
  EXPECT_EQ(snapshot.Status, "authenticated");
  EXPECT_EQ(snapshot.UserID, "user-1");
  s.ContinueAsGuest();
  EXPECT_THAT(seen, ElementsAre(Pair("authenticated", "guest")));
  unsubscribe();
  auto [none, snap] = s.addAuthStateListenerWithSnapshot(nullptr);
  none();
  EXPECT_EQ(snap.Status, "guest");
}

TEST_F(AuthListenersTest, BeforeStartUpListenersAreCalledButTheUIHearsNothing) {
  auto s = NewAuthService(Options());
  std::vector<Transition> seen;
  auto unsubscribe = s->AddAuthStateListener([&](const AuthState& prev, const AuthState& next) {
    seen.emplace_back(prev.Status, next.Status);
  });
  EXPECT_EQ(s->GetAuthState().Status, "loading");
  EXPECT_FALSE(s->canEmit());
  EXPECT_EQ(s->ContinueAsGuest().Status, "guest");
  EXPECT_THAT(seen, ElementsAre(Pair("loading", "guest")));
  EXPECT_TRUE(events_->All().empty());
  EXPECT_EQ(s->productAnalyticsAuthority()->owner, "guest");
  EXPECT_TRUE(s->productAnalyticsAuthority()->ready);

  // The background context carries no window shell.
  EXPECT_FALSE(s->setWindowShellContext(base::Context::Background()));
  EXPECT_TRUE(s->setWindowShellContext(shell_.ctx));
  EXPECT_TRUE(s->canEmit());
  EXPECT_TRUE(s->waitForWindowShellContext(base::Context::Background()));
}

TEST_F(AuthListenersTest, TheAnalyticsAuthorityFollowsTheAccount) {
  AuthService& s = Restart();
  auto before = s.productAnalyticsAuthority();
  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  auto signed_in = s.productAnalyticsAuthority();
  EXPECT_NE(signed_in, before);
  EXPECT_EQ(signed_in->owner, "user-1");
  EXPECT_FALSE(signed_in->offline);
  // A re-validation moves only the generation.
  ASSERT_TRUE(s.RefreshToken());
  auto renewed = s.productAnalyticsAuthority();
  EXPECT_EQ(renewed->owner, "user-1");
  EXPECT_GT(renewed->generation, signed_in->generation);
  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  EXPECT_EQ(s.productAnalyticsAuthority()->owner, "pending");
  EXPECT_TRUE(s.productAnalyticsAuthority()->offline);
}

}  // namespace
}  // namespace ombrel::app::testing
