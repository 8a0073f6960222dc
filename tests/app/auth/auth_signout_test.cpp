// Sign-out, guest mode and offline mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "auth_harness.h"
#include "base/time/time.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using AuthSignOutTest = AuthHarness;

TEST_F(AuthSignOutTest, SignOutEndsTheSessionHereAndTellsTheServer) {
  AuthService& s = SignedIn();
  ASSERT_TRUE(api_.HasSession("tok-1"));
  events_->Clear();
  AuthResult r = s.Logout();
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.SessionInvalidated);
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_TRUE(fs::exists(RevokedFile()));
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/sign-out", 1));
  EXPECT_EQ(api_.RequestsTo("/v1/auth/sign-out")[0].Header("authorization"), "Bearer tok-1");
  EXPECT_TRUE(Eventually([&] { return !api_.HasSession("tok-1"); }));
  EXPECT_EQ(events_->Payloads("ombrel:auth-state").size(), 1u);
  EXPECT_TRUE(Eventually([&] { return clock_.Waiters() == 0; })) << "re-validation stopped";

  // Signed out already: nothing to tell the server and nothing to notify.
  events_->Clear();
  AuthResult again = s.Logout();
  EXPECT_TRUE(again.Success);
  EXPECT_TRUE(again.SessionInvalidated);
  EXPECT_TRUE(events_->All().empty());
  service_.reset();  // waits for background sign-outs
  EXPECT_EQ(api_.RequestsTo("/v1/auth/sign-out").size(), 1u);
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated");
}

TEST_F(AuthSignOutTest, AHangingSignOutRequestIsAbandonedWhileTheSignOutStands) {
  AuthService& s = SignedIn();
  // Shared with the held handler, which may still be leaving its wait when this test ends.
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto hold = std::make_shared<Hold>();
  api_.SetOverride([hold](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/sign-out") return false;
    std::unique_lock lk(hold->mu);
    hold->cv.wait_for(lk, seconds(30), [&] { return hold->released; });
    r.status = 200;
    return true;
  });
  AuthResult r = s.Logout();  // returns while the server still holds the request
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  ASSERT_TRUE(api_.WaitForRequests("/v1/auth/sign-out", 1));
  // Destroying the service waits for its tasks; the held request gives up on its own.
  service_.reset();
  {
    std::lock_guard lk(hold->mu);
    EXPECT_FALSE(hold->released) << "the client stopped waiting, not the server answering";
    hold->released = true;
  }
  hold->cv.notify_all();
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated");
}

TEST_F(AuthSignOutTest, AStoredSessionThatCannotBeDeletedButIsRevokedStillSignsOut) {
  AuthService& s = SignedIn();
  // A non-empty folder in place of the file: it can be neither overwritten nor deleted, while
  // the revocation marker beside it can be written.
  fs::remove(SessionFile());
  fs::create_directories(SessionFile() / "stuck");
  AuthResult r = s.Logout();
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.SessionInvalidated);
  EXPECT_THAT(r.Warning, HasSubstr("failed to remove session file"));
  EXPECT_TRUE(fs::exists(RevokedFile()));
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

// A stored session that cannot be cleared (a non-empty folder in its place) while the account
// leaves it in the background: the failure is a plain line on standard output, not a log line.
TEST_F(AuthSignOutTest, FailedClearsAreReportedOnStandardOutput) {
  struct Case {
    const char* name;
    bool offline;  // offline mode is on first
    std::function<void(AuthService&)> leave;
    const char* line;
  };
  const Case cases[] = {
      {"guest mode", false, [](AuthService& s) { s.ContinueAsGuest(); },
       "Failed to clear guest session: "},
      {"offline mode expires", true,
       [this](AuthService& s) {
         clock_.Advance(hours(24));
         s.GetAuthState();
       },
       "Failed to clear expired offline session: "},
      {"the server rejects the session", false,
       [this](AuthService& s) {
         api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
           if (q.path != "/v1/auth/session") return false;
           r.status = 401;
           return true;
         });
         s.SetOfflineMode(true);  // its session check is refused
         api_.SetOverride(nullptr);
       },
       "Failed to clear expired session: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthService& s = SignedIn();
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
    if (c.offline) {
      ASSERT_TRUE(s.SetOfflineMode(true).Success);
    }
    fs::remove(SessionFile());
    fs::create_directories(SessionFile() / "stuck");
    LogCapture log;
    c.leave(s);
    EXPECT_NE(s.GetAuthState().Status, "authenticated");
    // One line of the log on standard error, after its date and time; none on standard output.
    std::vector<std::string> lines;
    for (const std::string& l : log.LogLines()) {
      if (l.find("Failed to clear") != std::string::npos) lines.push_back(l);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(c.line));
    EXPECT_THAT(lines[0], HasSubstr("failed to remove session file"));
    EXPECT_THAT(lines[0], ::testing::EndsWith("\n"));
    for (const std::string& l : log.OutLines()) {
      EXPECT_THAT(l, Not(HasSubstr("Failed to clear")));
    }
    fs::remove_all(SessionFile());
  }
}

TEST_F(AuthSignOutTest, GuestModeDropsTheStoredSessionWithoutTellingTheServer) {
  AuthService& s = SignedIn();
  EXPECT_EQ(s.ContinueAsGuest(), (AuthState{"guest", "", "", ""}));
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_EQ(s.AccessToken(), "");
  service_.reset();
  EXPECT_TRUE(api_.RequestsTo("/v1/auth/sign-out").empty());
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated") << "guest mode is not stored";
}

class AuthOfflineTest : public AuthHarness {
 protected:
  static std::string At(base::WallTime t) {
    return base::FormatRFC3339(base::Time::FromTimePoint(t));
  }
  size_t SessionChecks() { return api_.RequestsTo("/v1/auth/session").size(); }
};

TEST_F(AuthOfflineTest, OfflineModeLastsADayAtMostAndEndsWithASignOut) {
  AuthService& s = SignedIn();
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  EXPECT_TRUE(s.IsOffline());
  EXPECT_TRUE(Eventually([&] { return clock_.Waiters() == 0; })) << "no re-validation offline";
  const size_t checks = SessionChecks();
  EXPECT_TRUE(s.SetOfflineMode(true).Success);
  EXPECT_EQ(SessionChecks(), checks) << "already on: no request";

  events_->Clear();
  clock_.Advance(hours(24) - seconds(1));
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
  EXPECT_EQ(s.AccessToken(), "jwt-for-tok-1");
  clock_.Advance(seconds(1));
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_FALSE(s.IsOffline());
  EXPECT_THAT(events_->Names(), ElementsAre("ombrel:auth-state", "ombrel:offline-expired"));
  EXPECT_EQ(events_->Payloads("ombrel:offline-expired")[0], "null");
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_TRUE(api_.RequestsTo("/v1/auth/sign-out").empty());
}

TEST_F(AuthOfflineTest, OfflineModeEndsNoLaterThanTheSession) {
  api_.SetSessionExpiresAt(At(clock_.WallNow() + hours(10)));
  AuthService& s = SignedIn();
  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  clock_.Advance(hours(10) - seconds(1));
  EXPECT_TRUE(s.IsOffline());
  clock_.Advance(seconds(1));
  EXPECT_FALSE(s.IsOffline());
  EXPECT_EQ(s.GetUserID(), "");

  for (std::string expiry : {std::string(""), At(clock_.WallNow() - minutes(1))}) {
    SCOPED_TRACE(expiry);
    api_.SetSessionExpiresAt(expiry);
    AuthService& again = SignedIn();
    EXPECT_EQ(again.SetOfflineMode(true).Error, "Could not verify the saved sign-in expiry");
    EXPECT_FALSE(again.IsOffline());
  }
}

TEST_F(AuthOfflineTest, OfflineModeNeedsASignedInSessionTheServerConfirms) {
  AuthService& s = Restart();
  EXPECT_EQ(s.SetOfflineMode(true).Error,
            "Must be online and authenticated to enable offline mode");
  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/session") return false;
    r.status = 401;
    return true;
  });
  EXPECT_EQ(s.SetOfflineMode(true).Error,
            "Connect to the internet and sign in before enabling offline mode");
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated") << "the server rejected the session";
}

TEST_F(AuthOfflineTest, SwitchingOfflineModeOff) {
  // Off while it is off: nothing to do, and no reason to sign out a session that was
  // deliberately not stored.
  AuthService& s = Restart();
  ASSERT_TRUE(s.LoginWithRemember("ada@example.com", "correct horse", false).Success);
  AuthResult off = s.SetOfflineMode(false);
  EXPECT_TRUE(off.Success);
  EXPECT_FALSE(off.SessionInvalidated);
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
  EXPECT_FALSE(fs::exists(SessionFile()));

  // Off after on, with the server confirming the account: online again, re-validating.
  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  EXPECT_TRUE(fs::exists(SessionFile())) << "offline mode lives on the stored session";
  AuthResult back = s.SetOfflineMode(false);
  EXPECT_TRUE(back.Success);
  EXPECT_FALSE(back.SessionInvalidated);
  EXPECT_FALSE(s.IsOffline());
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
  EXPECT_TRUE(clock_.BlockUntilWaiters(1)) << "re-validation running again";

  // Off after on, without the server's confirmation: signed out.
  ASSERT_TRUE(s.SetOfflineMode(true).Success);
  api_.Stop();
  AuthResult lost = s.SetOfflineMode(false);
  EXPECT_TRUE(lost.Success);
  EXPECT_TRUE(lost.SessionInvalidated);
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

}  // namespace
}  // namespace ombrel::app::testing
