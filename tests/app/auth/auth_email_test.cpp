// E-mail sign-in, sign-up and one-time codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/auth/api/messages.h"
#include "auth_harness.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

class RecordingStatistics final : public AuthStatistics {
 public:
  void RecordMilestone(const std::string& name, const MilestoneProperties& props) override {
    milestones.emplace_back(name, props);
  }
  void SelectAuthMethod(const std::string& m) override { method = m; }
  std::string CurrentAuthMethod() override { return method; }
  void RecordCurrentAuthMilestone(const std::string& name,
                                  const MilestoneProperties& props) override {
    MilestoneProperties p = props;
    if (!method.empty()) p["auth_method"] = method;
    milestones.emplace_back(name, p);
  }
  std::string method;
  std::vector<std::pair<std::string, MilestoneProperties>> milestones;
};

class AuthEmailTest : public AuthHarness {
 protected:
  AuthService& Start() {
    AuthServiceOptions o = Options();
    o.statistics = &stats_;
    return Restart(std::move(o));
  }
  RecordingStatistics stats_;
};

TEST_F(AuthEmailTest, SignInOutcomes) {
  AuthService& s = Start();
  api_.AddAccount({"user-2", "new@example.com", "New", "pw", /*verified=*/false});

  AuthResult wrong = s.Login("ada@example.com", "wrong");
  EXPECT_FALSE(wrong.Success);
  EXPECT_EQ(wrong.Error, "Invalid email or password");

  AuthResult unverified = s.Login("new@example.com", "pw");
  EXPECT_EQ(unverified, (AuthResult{false, "Email verification required", "", false, true}));
  EXPECT_EQ(
      AuthResultJson(unverified),
      R"({"success":false,"error":"Email verification required","requiresVerification":true})");

  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);
  EXPECT_EQ(stats_.method, "email_sign_in");
  AuthResult ok;
  ok.Success = true;
  EXPECT_EQ(AuthResultJson(ok), R"({"success":true,"error":""})");

  // A reply whose token is only white space changes nothing.
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/login") return false;
    r.set_content(R"({"token":"   ","user":{"id":"user-9"}})", "application/json");
    return true;
  });
  EXPECT_EQ(s.Login("ada@example.com", "correct horse").Error,
            "Login response missing session token");
  EXPECT_EQ(s.GetAuthState().UserID, "user-1");
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/login") return false;
    r.set_content("{", "application/json");
    return true;
  });
  EXPECT_EQ(s.Login("ada@example.com", "correct horse").Error, "Failed to parse response");
}

TEST_F(AuthEmailTest, ASignInWithoutRememberMeStaysOffTheDisk) {
  SignedIn();
  ASSERT_TRUE(fs::exists(SessionFile()));
  AuthService& s = Start();
  ASSERT_TRUE(s.LoginWithRemember("ada@example.com", "correct horse", false).Success);
  EXPECT_FALSE(fs::exists(SessionFile()));
  // Re-validation keeps it off the disk too.
  ASSERT_TRUE(s.RefreshToken());
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated");
}

TEST_F(AuthEmailTest, SignUpThenVerifyTheAddressWithTheCode) {
  AuthService& s = Start();
  events_->Clear();
  AuthResult r = s.RegisterWithPreferences("grace@example.com", "pw", true, false);
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.RequiresVerification);
  EXPECT_TRUE(events_->Payloads("ombrel:auth-state").empty());
  EXPECT_EQ(nlohmann::json::parse(api_.RequestsTo("/v1/auth/signup").at(0).body),
            nlohmann::json({{"email", "grace@example.com"},
                            {"name", "grace"},
                            {"password", "pw"},
                            {"marketing_emails", true},
                            {"update_emails", false}}));
  EXPECT_TRUE(stats_.milestones.empty()) << "no account_created before a session exists";

  EXPECT_EQ(s.VerifyEmailCode("grace@example.com", "000000").Error, "Invalid code");
  ASSERT_TRUE(s.VerifyEmailCode("grace@example.com", "123456").Success);
  EXPECT_EQ(s.GetAuthState().Email, "grace@example.com");
  EXPECT_TRUE(fs::exists(SessionFile()));
  EXPECT_THAT(stats_.milestones,
              ElementsAre(Pair("account_created",
                               MilestoneProperties{{"auth_method", "email_create_account"},
                                                   {"result", "success"}})));
  EXPECT_TRUE(s.SendWelcomeEmail().Success);
  EXPECT_EQ(api_.RequestsTo("/v1/email/welcome").at(0).Header("authorization"),
            "Bearer jwt-for-tok-1");
  s.Logout();
  EXPECT_EQ(s.SendWelcomeEmail().Error, "Not authenticated");
}

TEST_F(AuthEmailTest, OneTimeCodeRequestsAndTheirMessages) {
  AuthService& s = Start();
  EXPECT_TRUE(s.ResendEmailVerificationCode("ada@example.com").Success);
  EXPECT_EQ(
      nlohmann::json::parse(api_.RequestsTo("/v1/auth/email-otp/send-verification-otp").at(0).body),
      nlohmann::json({{"type", "email-verification"}, {"email", "ada@example.com"}}));
  EXPECT_TRUE(s.RequestPasswordReset("ada@example.com").Success);
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/email-otp/reset-password") return false;
    r.status = 404;
    return true;
  });
  EXPECT_EQ(s.ResetPassword("ada@example.com", "123456", "new").Error,
            "Unable to reach the password reset service. Please try again.");
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

TEST(AuthSignupNameTest, DefaultSignupName) {
  EXPECT_EQ(defaultSignupName("  grace@example.com "), "grace");
  EXPECT_EQ(defaultSignupName("grace hopper @example.com"), "grace hopper ");
  EXPECT_EQ(defaultSignupName("@example.com"), "@example.com");
  EXPECT_EQ(defaultSignupName(" plain "), "plain");
  EXPECT_EQ(defaultSignupName("  @x"), "@x");
}

}  // namespace
}  // namespace ombrel::app::testing
