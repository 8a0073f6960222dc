// Deep links as program and second-launch arguments, and the browser hand-off: the PKCE flow,
// the confirmation dialog, the pending account of First Start and its expiry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "auth_harness.h"
#include "base/text/encoding.h"
#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "base/http/url.h"

namespace ombrel::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kHandoffLink = "ombrel://auth/handoff?source=website";

class AuthHandoffTest : public AuthHarness {
 protected:
  int Callback(const std::string& query, std::string* body = nullptr) {
    httplib::Client c("127.0.0.1", callback_port_);
    c.set_read_timeout(std::chrono::seconds(40));
    auto res = c.Get(("/auth/callback?" + query).c_str());
    if (!res) return 0;
    if (body) *body = res->body;
    return res->status;
  }
  // Starts a hand-off from a deep link; the browser address it opened.
  base::QueryValues StartHandoff(AuthService& s) {
    const size_t before = browser_->URLs().size();
    EXPECT_TRUE(s.handleOAuthDeepLinkArgs({"--minimized", std::string(kHandoffLink)}));
    EXPECT_TRUE(Eventually([&] { return browser_->URLs().size() > before; }));
    auto urls = browser_->URLs();
    if (urls.size() <= before) return {};
    auto url = base::ParseURL(urls.back()).value();
    EXPECT_EQ(url.path, "/v1/auth/browser/authorize");
    return url.Query().value();
  }
  std::vector<std::string> ErrorMessages() {
    std::vector<std::string> out;
    for (const auto& p : events_->Payloads("ombrel:oauth-error")) {
      out.push_back(nlohmann::json::parse(p)["message"]);
    }
    return out;
  }
  bool SignedOutOnServer(const std::string& token) {
    return Eventually([&] {
      for (const auto& r : api_.RequestsTo("/v1/auth/sign-out")) {
        if (r.Header("authorization") == "Bearer " + token) return true;
      }
      return false;
    });
  }
};

TEST_F(AuthHandoffTest, ADeclinedDialogSignsTheExchangedTokenOutAndChangesNothing) {
  AuthService& s = Restart();
  api_.AddTicket("H1", "ada@example.com");
  base::QueryValues q = StartHandoff(s);
  EXPECT_EQ(q.Get("source"), "website");
  EXPECT_EQ(q.Get("code_challenge_method"), "S256");
  EXPECT_EQ(events_->Payloads("ombrel:oauth-started"),
            std::vector<std::string>{R"({"provider":"browser_handoff"})"});

  std::string page;
  EXPECT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H1", &page), 502);
  EXPECT_THAT(page, HasSubstr("Browser sign-in was cancelled. Ombrel did not change the account "
                              "on this device."));
  EXPECT_THAT(ErrorMessages(), ElementsAre("Browser sign-in was cancelled. Ombrel did not change "
                                           "the account on this device."));
  ASSERT_EQ(dialog_->Shown().size(), 1u);
  const platform::MessageDialogOptions d = dialog_->Shown()[0];
  EXPECT_EQ(d.type, "question");
  EXPECT_EQ(d.title, "Confirm browser sign-in");
  EXPECT_EQ(d.message,
            "The browser selected ada@example.com. Sign in to Ombrel with this account? Only "
            "continue if you chose it in your browser.");
  EXPECT_EQ(d.buttons, (std::vector<std::string>{"Cancel", "Sign in"}));
  EXPECT_EQ(d.default_button, "Cancel");
  EXPECT_EQ(d.cancel_button, "Cancel");

  // The verifier sent with the ticket is the one behind the challenge.
  auto exchange = nlohmann::json::parse(api_.RequestsTo("/v1/auth/browser/exchange").at(0).body);
  EXPECT_EQ(exchange["ticket"], "H1");
  EXPECT_EQ(exchange["state"], q.Get("state"));
  EXPECT_EQ(base::Base64RawUrlEncode(
                base::DigestBytes(base::Sha256(exchange["code_verifier"].get<std::string>()))),
            q.Get("code_challenge"));

  EXPECT_TRUE(SignedOutOnServer("tok-1"));
  EXPECT_FALSE(api_.HasSession("tok-1"));
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

TEST_F(AuthHandoffTest, AConfirmedAccountBecomesTheSession) {
  AuthService& s = Restart();
  dialog_->Answer("Sign in");
  api_.AddTicket("H1", "ada@example.com");
  base::QueryValues q = StartHandoff(s);
  EXPECT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H1"), 303);
  EXPECT_EQ(s.GetAuthState(), (AuthState{"authenticated", "user-1", "ada@example.com", "Ada"}));
  EXPECT_EQ(events_->Payloads("ombrel:oauth-success"),
            std::vector<std::string>{R"({"provider":"browser_handoff"})"});
  EXPECT_TRUE(api_.RequestsTo("/v1/auth/sign-out").empty());

  // Signed in now: a further hand-off link is refused and opens nothing.
  events_->Clear();
  EXPECT_TRUE(s.handleOAuthDeepLinkArgs({std::string(kHandoffLink)}));
  EXPECT_TRUE(Eventually([&] { return !ErrorMessages().empty(); }));
  EXPECT_THAT(ErrorMessages(), ElementsAre("Ombrel is already signed in. Sign out first if you "
                                           "want to use the account from your browser."));
  EXPECT_EQ(browser_->URLs().size(), 1u);
}

TEST_F(AuthHandoffTest, ASignOutWhileTheDialogIsOpenSupersedesTheHandoff) {
  AuthService& s = Restart();
  api_.AddTicket("H1", "ada@example.com");
  dialog_->SetHook([&](const platform::MessageDialogOptions&) -> base::Result<std::string> {
    s.Logout();
    return std::string("Sign in");
  });
  base::QueryValues q = StartHandoff(s);
  std::string page;
  EXPECT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H1", &page), 409);
  EXPECT_THAT(page, HasSubstr("This sign-in attempt is no longer active."));
  EXPECT_TRUE(SignedOutOnServer("tok-1"));
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_FALSE(std::filesystem::exists(SessionFile())) << "nothing was written";
}

TEST_F(AuthHandoffTest, DuringFirstStartTheAccountWaitsForConfirmationAndExpires) {
  AuthService& s = Restart();
  s.setBrowserHandoffFirstStartProvider([] { return true; });
  api_.AddTicket("H1", "ada@example.com");
  api_.AddTicket("H2", "ada@example.com");

  base::QueryValues q = StartHandoff(s);
  EXPECT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H1"), 303);
  EXPECT_TRUE(dialog_->Shown().empty());
  EXPECT_EQ(events_->Payloads("ombrel:browser-handoff-pending"),
            std::vector<std::string>{R"({"pending":true})"});
  EXPECT_EQ(BrowserHandoffAccountJson(s.GetPendingBrowserHandoffAccount()),
            R"({"pending":true,"email":"ada@example.com","name":"Ada"})");
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");

  // Five minutes after the hand-off began it is gone, and so is its server session.
  clock_.Advance(std::chrono::seconds(300));
  EXPECT_TRUE(Eventually([&] { return events_->Payloads("ombrel:browser-handoff-pending").size() == 2; }));
  EXPECT_EQ(events_->Payloads("ombrel:browser-handoff-pending")[1], R"({"pending":false})");
  EXPECT_TRUE(SignedOutOnServer("tok-1"));
  auto expired = s.ConfirmPendingBrowserHandoff();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "no browser account is awaiting confirmation");

  // Confirmed in time: signed in.
  q = StartHandoff(s);
  EXPECT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H2"), 303);
  auto confirmed = s.ConfirmPendingBrowserHandoff();
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_EQ(*confirmed, (AuthState{"authenticated", "user-1", "ada@example.com", "Ada"}));
  EXPECT_EQ(events_->Payloads("ombrel:browser-handoff-pending").back(), R"({"pending":false})");
  EXPECT_FALSE(s.GetPendingBrowserHandoffAccount().Pending);
  EXPECT_TRUE(api_.HasSession("tok-2"));
}

TEST_F(AuthHandoffTest, ADeclinedOrSupersededPendingAccountIsSignedOut) {
  AuthService& s = Restart();
  s.setBrowserHandoffFirstStartProvider([] { return true; });
  api_.AddTicket("H1", "ada@example.com");
  base::QueryValues q = StartHandoff(s);
  ASSERT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H1"), 303);
  s.DeclinePendingBrowserHandoff();
  EXPECT_TRUE(SignedOutOnServer("tok-1"));
  EXPECT_FALSE(s.GetPendingBrowserHandoffAccount().Pending);

  api_.AddTicket("H2", "ada@example.com");
  q = StartHandoff(s);
  ASSERT_EQ(Callback("state=" + base::QueryEscape(q.Get("state")) + "&ticket=H2"), 303);
  ASSERT_TRUE(s.GetPendingBrowserHandoffAccount().Pending);
  ASSERT_TRUE(s.Login("ada@example.com", "correct horse").Success);  // ends every browser flow
  EXPECT_FALSE(s.GetPendingBrowserHandoffAccount().Pending);
  EXPECT_TRUE(SignedOutOnServer("tok-2"));
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
}

TEST_F(AuthHandoffTest, AnUndeliveredCallbackLinkIsLoggedWithoutItsCodeOrState) {
  std::mutex mu;
  std::vector<std::string> logged;
  base::LogSink prev = base::SetLogSink([&](std::string_view l) {
    std::lock_guard lk(mu);
    logged.emplace_back(l);
  });
  AuthService& s = Restart();
  // No server is waiting, so the forward fails and is logged.
  ASSERT_TRUE(s.handleOAuthDeepLinkArgs({"ombrel://auth/callback?state=S3CRET&code=C0DE&ticket=T1CKET"}));
  EXPECT_TRUE(Eventually([&] { return !ErrorMessages().empty(); }));
  base::SetLogSink(prev);
  std::lock_guard lk(mu);
  bool found = false;
  for (const std::string& line : logged) {
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("C0DE"), std::string::npos) << line;
    EXPECT_EQ(line.find("T1CKET"), std::string::npos) << line;
    if (line.find("[Auth] callback link not delivered: ") != std::string::npos) {
      found = true;
      EXPECT_NE(line.find("/auth/callback\""), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(AuthHandoffTest, CallbackLinksReachTheLoopbackServerFromASecondLaunch) {
  AuthService& s = Restart();
  platform::FakeSecondLaunch second;
  second.SetSecondLaunchHandler(
      [&](const std::vector<std::string>& args) { s.handleOAuthDeepLinkArgs(args); });

  // No server is waiting: the user is told to start again.
  ASSERT_TRUE(second.Launch({"ombrel://auth/callback?state=S&ticket=T"}));
  EXPECT_TRUE(Eventually([&] { return !ErrorMessages().empty(); }));
  EXPECT_THAT(ErrorMessages(), ElementsAre("Ombrel could not receive the browser sign-in "
                                           "result. Start sign-in again."));

  api_.AddTicket("T1", "ada@example.com");
  ASSERT_FALSE(s.StartOAuth("google"));
  const std::string state =
      base::ParseURL(browser_->URLs().back())->Query()->Get("state");
  // Both link kinds: only the first is acted on.
  ASSERT_TRUE(second.Launch({"ombrel://auth/callback?state=" + base::QueryEscape(state) +
                                 "&ticket=T1",
                             std::string(kHandoffLink)}));
  EXPECT_TRUE(Eventually([&] { return s.GetAuthState().Status == "authenticated"; }));
  EXPECT_EQ(browser_->URLs().size(), 1u) << "the hand-off link was not acted on";
  EXPECT_FALSE(s.handleOAuthDeepLinkArgs({"--minimized", "ombrel://other/thing"}));
}

}  // namespace
}  // namespace ombrel::app::testing
