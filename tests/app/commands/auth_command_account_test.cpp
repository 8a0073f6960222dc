// The command services' view of the real account service.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/auth/auth_harness.h"
#include "app/commands/cache_authority.h"

namespace ombrel::app::testing {
namespace {

class AuthCommandAccountTest : public AuthHarness {};

TEST_F(AuthCommandAccountTest, AuthorityFollowsTheAccountAndHoldsSignOutWhileAChangeRuns) {
  AuthService& auth = SignedIn();
  auto account = NewAuthServiceCommandAccount(auth);
  const CommandAccountSession s = account->Session();
  EXPECT_EQ(s.state.Status, "authenticated");
  EXPECT_FALSE(s.accessToken.empty());

  auto a = captureCacheOperationAuthority(account.get(), "p1");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->accountID, auth.GetAuthState().UserID);
  EXPECT_TRUE(a->stillCurrent(account.get()));

  // A sign-out waits for the change in progress, and the change learns of nothing amiss.
  std::promise<void> entered, release;
  std::future<void> released = release.get_future();
  std::atomic<bool> signed_out{false};
  std::thread change([&] {
    EXPECT_FALSE(a->mutateIfCurrent(account.get(), [&] {
      entered.set_value();
      released.wait();
      return base::Error();
    }));
  });
  entered.get_future().wait();
  std::thread signout([&] {
    auth.Logout();
    signed_out = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(signed_out.load());
  release.set_value();
  change.join();
  signout.join();
  EXPECT_FALSE(a->stillCurrent(account.get()));
  EXPECT_EQ(captureCacheOperationAuthority(account.get(), "p1").error().Message(),
            "authenticated cache account required");

  // Signing in again as the same user is a new authority.
  AuthResult r = auth.Login("ada@example.com", "correct horse");
  ASSERT_TRUE(r.Success) << r.Error;
  EXPECT_FALSE(a->stillCurrent(account.get()));
  EXPECT_TRUE(captureCacheOperationAuthority(account.get(), "p1")->stillCurrent(account.get()));
}

}  // namespace
}  // namespace ombrel::app::testing
