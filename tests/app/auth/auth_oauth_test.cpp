// Browser sign-in: the flow table and its one current flow, the loopback callback server and
// its pages, the ticket exchange and the account link; and the helpers they are built from.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "auth_harness.h"
#include "base/text/encoding.h"
#include "base/crypto/sha256.h"
#include "base/http/url.h"
#include "platform/process/process.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(OAuthHelpersTest, StateAndPKCEValues) {
  for (int i = 0; i < 20; ++i) {
    std::string state = newOAuthState().value();
    EXPECT_TRUE(state.starts_with("v2."));
    EXPECT_EQ(state.size(), 46u);
    OAuthPKCE p = newOAuthPKCE().value();
    EXPECT_EQ(p.verifier.size(), 43u);
    EXPECT_EQ(p.challenge.size(), 43u);
    for (const std::string& s : {state.substr(3), p.verifier, p.challenge}) {
      EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789-_"),
                std::string::npos)
          << s;
    }
    EXPECT_EQ(p.challenge, base::Base64RawUrlEncode(base::DigestBytes(base::Sha256(p.verifier))));
  }
}

TEST(OAuthHelpersTest, BrowserAddresses) {
  EXPECT_EQ(buildOAuthDesktopStartURL("http://127.0.0.1:8787/v1", "google", "v2.a b"),
            "http://127.0.0.1:8787/v1/auth/desktop/start/google?state=v2.a+b");
  EXPECT_EQ(buildOAuthDesktopStartURL("https://api.example.com/base?z=1", "steam", "s"),
            "https://api.example.com/base/v1/auth/desktop/start/steam?state=s");
  // The S256 challenge travels with its method.
  EXPECT_EQ(buildBrowserHandoffAuthorizationURL("https://api.example.com", "v2.s", "chal",
                                                "website"),
            "https://api.example.com/v1/auth/browser/authorize?code_challenge=chal&"
            "code_challenge_method=S256&source=website&state=v2.s");
}

TEST(OAuthHelpersTest, DeepLinks) {
  struct Case {
    std::string arg;
    std::optional<std::string> loopback;
  } callbacks[] = {
      {"ombrel://auth/callback?state=S&ticket=T",
       "http://127.0.0.1:49200/auth/callback?state=S&ticket=T"},
      {"  \"OMBREL://AUTH/callback?ticket=T&state=S&x=%20y\"  ",
       "http://127.0.0.1:49200/auth/callback?ticket=T&state=S&x=%20y"},
      {"'ombrel://auth/callback?state=S#frag'", "http://127.0.0.1:49200/auth/callback?state=S"},
      {"ombrel://auth:80/callback?state=S", std::nullopt},
      {"ombrel://me@auth/callback?state=S", std::nullopt},
      {"ombrel://auth/callback/?state=S", std::nullopt},
      {"ombrel://auth/callback?state=%20", std::nullopt},
      {"ombrel://auth/callback", std::nullopt},
      {"https://auth/callback?state=S", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : callbacks) {
    EXPECT_EQ(oauthLoopbackURLFromDeepLink(c.arg), c.loopback) << c.arg;
  }
  EXPECT_EQ(oauthLoopbackURLFromDeepLink("ombrel://auth/callback?state=S", 51000),
            "http://127.0.0.1:51000/auth/callback?state=S");

  struct HandoffCase {
    std::string arg;
    std::optional<std::string> source;
  } handoffs[] = {
      {"ombrel://auth/handoff?source=website", "website"},
      {" 'OMBREL://Auth/handoff?source=%20copy' ", "copy"},
      {"ombrel://auth/handoff?source=email", "email"},
      {"ombrel://auth/handoff?source=Website", std::nullopt},
      {"ombrel://auth/handoff?source=website&x=1", std::nullopt},
      {"ombrel://auth/handoff?source=website&source=copy", std::nullopt},
      {"ombrel://auth/handoff?source=website#top", std::nullopt},
      {"ombrel://auth:1/handoff?source=website", std::nullopt},
      {"ombrel://auth/handoff?source=website&pad=" + std::string(230, 'x'), std::nullopt},
      {"ombrel://auth/handoff?source=copy&" + std::string(250, 'x'), std::nullopt},
  };
  for (const HandoffCase& c : handoffs) {
    EXPECT_EQ(browserHandoffSourceFromDeepLink(c.arg), c.source) << c.arg;
  }
}

TEST(OAuthHelpersTest, AccountLabelDialogChoiceAndRefusals) {
  desktopAuthTicketExchangeResult r;
  EXPECT_EQ(browserHandoffAccountLabel(r), "the account selected in your browser");
  r.User.name = "  Ada   of \t Lovelace ";
  EXPECT_EQ(browserHandoffAccountLabel(r), "Ada of Lovelace");
  r.User.email = " ada@example.com ";
  EXPECT_EQ(browserHandoffAccountLabel(r), "ada@example.com");
  r.User.email = std::string(130, 'a');
  EXPECT_EQ(browserHandoffAccountLabel(r), std::string(120, 'a'));
  r.User.email = "";
  r.User.name = std::string(119, 'e') + "\xc3\xa9\xc3\xa9";  // two-byte characters at the cut
  EXPECT_EQ(browserHandoffAccountLabel(r), std::string(119, 'e') + "\xc3\xa9");

  EXPECT_TRUE(browserHandoffDialogChoiceAccepted("Sign in"));
  EXPECT_TRUE(browserHandoffDialogChoiceAccepted("Yes"));
  for (const char* no : {"Cancel", "No", "sign in", ""}) {
    EXPECT_FALSE(browserHandoffDialogChoiceAccepted(no)) << no;
  }

  EXPECT_EQ(parseOAuthErrorResponse(400, R"({"error":"bad_ticket","message":"m"})").Message(),
            "bad_ticket");
  EXPECT_EQ(parseOAuthErrorResponse(400, R"({"error":"","message":" m "})").Message(), " m ");
  EXPECT_EQ(parseOAuthErrorResponse(401, "").Message(), "request failed with status 401");
  EXPECT_EQ(parseOAuthErrorResponse(502, "<html>").Message(), "request failed with status 502");
}

TEST(OAuthHelpersTest, GuardTokensAreNeverZero) {
  auto& guard = oauthCallbackFlowGuard::Instance();
  guard.setLastIssuedForTest(UINT64_MAX);
  auto t = guard.acquire();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1u);
  auto busy = guard.acquire();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "oauth flow already in progress");
  guard.release(*t + 1);  // not the active one: nothing
  EXPECT_FALSE(guard.acquire());
  guard.release(*t);
  auto next = guard.acquire();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 2u);
  guard.release(*next);
}

TEST(OAuthHelpersTest, CallbackPageEscapesItsTexts) {
  std::string page = oauthCallbackPage(400, "T<i>", R"(a & "b" 'c' <script>)");
  EXPECT_THAT(page, HasSubstr("<title>T&lt;i&gt; | Ombrel</title>"));
  EXPECT_THAT(page, HasSubstr("a &amp; &#34;b&#34; &#39;c&#39; &lt;script&gt;"));
  EXPECT_THAT(page, Not(HasSubstr("<script>")));
  EXPECT_THAT(page, HasSubstr(">Auth error<"));
  EXPECT_THAT(page, HasSubstr("Close tab"));
  EXPECT_THAT(oauthCallbackPage(200, "t", "m"), HasSubstr(">Auth<"));
}

class AuthOAuthTest : public AuthHarness {
 protected:
  struct Reply {
    int status = 0;  // 0: no answer
    std::string location, cache_control, pragma, content_type, body;
  };
  Reply Callback(const std::string& query, const std::string& method = "GET") {
    httplib::Client c("127.0.0.1", callback_port_);
    c.set_connection_timeout(std::chrono::seconds(5));
    c.set_read_timeout(std::chrono::seconds(40));
    const std::string path = "/auth/callback" + (query.empty() ? "" : "?" + query);
    auto res = method == "GET" ? c.Get(path.c_str()) : c.Post(path.c_str());
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.location = res->get_header_value("Location");
    r.cache_control = res->get_header_value("Cache-Control");
    r.pragma = res->get_header_value("Pragma");
    r.content_type = res->get_header_value("Content-Type");
    r.body = res->body;
    return r;
  }
  // Starts a sign-in once the previous flow's server is gone; the flow's state.
  std::string Start(AuthService& s, const std::string& provider = "google") {
    base::Error err;
    EXPECT_TRUE(Eventually([&] {
      err = s.StartOAuth(provider);
      return !err;
    })) << err.Message();
    return StateOfLastBrowserURL();
  }
  std::string StateOfLastBrowserURL() {
    auto urls = browser_->URLs();
    if (urls.empty()) return "";
    return base::ParseURL(urls.back())->Query()->Get("state");
  }
  std::vector<std::string> ErrorMessages() {
    std::vector<std::string> out;
    for (const auto& p : events_->Payloads("ombrel:oauth-error")) {
      out.push_back(nlohmann::json::parse(p)["message"]);
    }
    return out;
  }
};

TEST_F(AuthOAuthTest, ABrowserSignInCommitsItsTicketOnceAndTheStateCannotBeReplayed) {
  AuthService& s = Restart();
  api_.AddTicket("T1", "ada@example.com", true);
  int activations = 0;
  s.setOAuthCallbackActivator([&] { ++activations; });
  const std::string state = Start(s);
  ASSERT_EQ(browser_->URLs().size(), 1u);
  EXPECT_EQ(browser_->URLs()[0],
            api_.Url() + "/v1/auth/desktop/start/google?state=" + base::QueryEscape(state));
  EXPECT_EQ(events_->Payloads("ombrel:oauth-started"),
            std::vector<std::string>{R"({"provider":"google"})"});

  Reply r = Callback("state=" + base::QueryEscape(state) + "&ticket=T1");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location, kSignInCompleteURL);
  EXPECT_EQ(r.cache_control, "no-store");
  EXPECT_EQ(r.pragma, "no-cache");
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(s.GetAuthState(),
            (AuthState{"authenticated", "user-1", "ada@example.com", "Ada"}));
  EXPECT_EQ(events_->Payloads("ombrel:oauth-success"),
            std::vector<std::string>{R"({"provider":"google"})"});
  EXPECT_TRUE(fs::exists(SessionFile())) << "a browser sign-in is always kept";

  auto exchange = api_.RequestsTo("/v1/auth/desktop/exchange").at(0);
  EXPECT_EQ(nlohmann::json::parse(exchange.body),
            nlohmann::json({{"ticket", "T1"}, {"state", state}}));
  EXPECT_FALSE(exchange.HasHeader("authorization"));
  EXPECT_FALSE(exchange.HasHeader("origin"));
  EXPECT_EQ(exchange.Header("user-agent"), "OmbrelClient/1.0");

  // The state was taken: replayed at the next flow's server, it is refused and that flow stays.
  s.Logout();
  api_.AddTicket("T2", "ada@example.com");
  const std::string second = Start(s);
  events_->Clear();
  Reply replay = Callback("state=" + base::QueryEscape(state) + "&ticket=T2");
  EXPECT_EQ(replay.status, 400);
  EXPECT_THAT(replay.body, HasSubstr("Invalid OAuth state. Close this window and restart sign-in."));
  EXPECT_THAT(ErrorMessages(), ::testing::ElementsAre(
                                   "Invalid OAuth state. Close this window and restart sign-in."));
  EXPECT_EQ(Callback("state=" + base::QueryEscape(second) + "&ticket=T2").status, 303);
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");
}

TEST_F(AuthOAuthTest, StartsThatCannotBeginLeaveNothingBehind) {
  AuthService& s = Restart();
  EXPECT_EQ(s.StartOAuth("Google").Message(), "unsupported provider: Google");
  EXPECT_EQ(s.StartOAuthLink("discord").Message(), "unsupported provider: discord");
  EXPECT_EQ(s.StartOAuthLink("steam").Message(), "not authenticated");

  Start(s, "discord");
  EXPECT_EQ(s.StartOAuth("steam").Message(),
            "start callback server: oauth flow already in progress");
  EXPECT_EQ(browser_->URLs().size(), 1u);
  EXPECT_FALSE(s.CancelOAuth());
  EXPECT_EQ(events_->Payloads("ombrel:oauth-cancelled"), std::vector<std::string>{"{}"});
  EXPECT_FALSE(s.StartOAuth("steam")) << "the cancel ended the server";
  EXPECT_FALSE(s.CancelOAuth());
  EXPECT_FALSE(s.CancelOAuth()) << "nothing running: still no error";
  EXPECT_EQ(events_->Payloads("ombrel:oauth-cancelled").size(), 3u);

  // A browser that cannot be opened ends the flow and frees the server for the next try.
  browser_->FailWith(base::Error::New("open browser: no browser"));
  EXPECT_EQ(s.StartOAuth("google").Message(), "open browser: no browser");
  browser_->FailWith({});
  EXPECT_FALSE(s.StartOAuth("google"));
}

TEST_F(AuthOAuthTest, APortInUseIsAClearErrorAtOnce) {
  AuthService& s = Restart();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(callback_port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  base::Error err = s.StartOAuth("google");
  EXPECT_EQ(err.Message(), fmt::format("start callback server: start oauth callback server on "
                                       "127.0.0.1:{}: bind: Address already in use",
                                       callback_port_));
  EXPECT_TRUE(browser_->URLs().empty());
  EXPECT_TRUE(events_->Payloads("ombrel:oauth-started").empty());
  ::close(fd);
  EXPECT_FALSE(s.StartOAuth("google")) << "the failed start released the guard";
}

TEST_F(AuthOAuthTest, CallbackPagesAndWhichOfThemEndTheServer) {
  AuthService& s = Restart();
  std::string state = Start(s);
  // Not the genuine callback: answered, and the server keeps waiting for it.
  Reply post = Callback("state=" + state, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_THAT(post.body, HasSubstr("This callback only accepts GET requests."));
  EXPECT_EQ(post.content_type, "text/html; charset=utf-8");
  Reply missing = Callback("ticket=T");
  EXPECT_EQ(missing.status, 400);
  EXPECT_THAT(missing.body, HasSubstr("Missing OAuth state. Close this window and try again."));
  EXPECT_EQ(Callback("state=v2.unknown&ticket=T").status, 400);
  EXPECT_EQ(ErrorMessages(),
            (std::vector<std::string>{"Missing OAuth state. Close this window and try again.",
                                      "Invalid OAuth state. Close this window and restart sign-in."}))
      << "no event for the wrong method";

  struct Case {
    std::string query;  // after the state
    std::chrono::seconds wait;
    int status;
    std::string page, event;
  } cases[] = {
      {"&error=access_denied", std::chrono::seconds(0), 400,
       "The sign-in provider returned an error. Close this window and try again.",
       "The sign-in provider returned an error. Close this window and try again."},
      {"&error=x&error_description=%3Cb%3EDenied%20%26%20gone", std::chrono::seconds(0), 400,
       "&lt;b&gt;Denied &amp; gone", "<b>Denied & gone"},
      {"&ticket=T", std::chrono::seconds(301), 400,
       "This sign-in attempt expired. Close this window and try again.",
       "This sign-in attempt expired. Close this window and try again."},
      {"", std::chrono::seconds(0), 400, "Missing sign-in ticket. Close this window and try again.",
       "Missing sign-in ticket. Close this window and try again."},
      {"&ticket=unknown", std::chrono::seconds(0), 502,
       "Sign-in ticket exchange failed. Close this window and try again.",
       "Sign-in ticket exchange failed. Close this window and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    events_->Clear();
    clock_.Advance(c.wait);
    Reply r = Callback("state=" + base::QueryEscape(state) + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.body, HasSubstr(c.page));
    EXPECT_EQ(ErrorMessages(), std::vector<std::string>{c.event});
    EXPECT_TRUE(Eventually([&] { return Callback("").status == 0; })) << "the server ended";
    state = Start(s);
  }
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

TEST_F(AuthOAuthTest, AFlowSupersededDuringItsExchangeChangesNothing) {
  AuthService& s = Restart();
  api_.AddTicket("T1", "ada@example.com");
  api_.SetOverride([&](const httplib::Request& q, httplib::Response&) {
    // An e-mail sign-in or a cancel while the ticket is being exchanged.
    if (q.path == "/v1/auth/desktop/exchange") s.invalidateOAuthFlow();
    return false;
  });
  const std::string state = Start(s);
  Reply r = Callback("state=" + base::QueryEscape(state) + "&ticket=T1");
  EXPECT_EQ(r.status, 409);
  EXPECT_THAT(r.body, HasSubstr("This sign-in attempt is no longer active. You can close this window."));
  EXPECT_TRUE(ErrorMessages().empty());
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_TRUE(events_->Payloads("ombrel:oauth-success").empty());
}

TEST_F(AuthOAuthTest, LinkingASteamAccount) {
  AuthService& s = SignedIn();
  ASSERT_FALSE(s.StartOAuthLink("steam"));
  ASSERT_EQ(browser_->URLs().size(), 1u);
  EXPECT_EQ(browser_->URLs()[0], "https://steamcommunity.com/openid/login?openid.mode=x");
  auto start = api_.RequestsTo("/v1/account/links/steam/start").at(0);
  EXPECT_EQ(start.Header("authorization"), "Bearer tok-1");
  const std::string state = nlohmann::json::parse(start.body)["state"];

  Reply r = Callback("state=" + base::QueryEscape(state) + "&link_ticket=L1");
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(events_->Payloads("ombrel:oauth-success"),
            std::vector<std::string>{R"({"provider":"steam"})"});
  auto confirm = api_.RequestsTo("/v1/account/links/steam/confirm").at(0);
  EXPECT_EQ(nlohmann::json::parse(confirm.body), nlohmann::json({{"ticket", "L1"}}));
  EXPECT_EQ(confirm.Header("authorization"), "Bearer tok-1");

  // The start page must be the provider's own login page.
  for (std::string bad : {"http://steamcommunity.com/openid/login",
                          "https://steamcommunity.com.evil.example/openid/login",
                          "https://steamcommunity.com/openid/login/", "not a url"}) {
    SCOPED_TRACE(bad);
    api_.SetOverride([&](const httplib::Request& q, httplib::Response& resp) {
      if (q.path != "/v1/account/links/steam/start") return false;
      resp.set_content(nlohmann::json({{"url", bad}}).dump(), "application/json");
      return true;
    });
    EXPECT_EQ(s.StartOAuthLink("steam").Message(),
              "request account-link url: account-link authorization response contained an "
              "invalid URL");
  }
}

TEST_F(AuthOAuthTest, TheDefaultCallbackAddressAnswersCurl) {
  AuthServiceOptions o = Options();
  o.oauth_callback_port = AuthServiceOptions().oauth_callback_port;
  ASSERT_EQ(o.oauth_callback_port, 49200);
  {
    // Another checkout's tests on this machine may hold the fixed port just now.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(49200);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (!free) GTEST_SKIP() << "127.0.0.1:49200 is in use";
  }
  AuthService& s = Restart(o);
  api_.AddTicket("T", "ada@example.com");
  // The state is ours to choose here: the callback is what the browser would send.
  ASSERT_FALSE(s.startCallbackServer());
  OAuthFlowInfo flow;
  flow.Provider = "google";
  s.storeOAuthFlow("S", flow);

  auto curl = [](const std::string& url) {
    platform::ProcessSpec spec;
    spec.argv = {"curl", "-sS", "-i", url};
    spec.stdout_mode = platform::StdioMode::kPipe;
    spec.stderr_mode = platform::StdioMode::kPipe;
    auto r = platform::Run(base::Context::Background(), spec, std::chrono::seconds(60));
    EXPECT_TRUE(r && r->status.success()) << (r ? r->captured_stderr.data : r.error().Message());
    return r ? r->captured_stdout.data : "";
  };
  const std::string first = curl("http://127.0.0.1:49200/auth/callback?state=S&ticket=T");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 303")) << first;
  EXPECT_THAT(first, HasSubstr("Cache-Control: no-store"));
  EXPECT_EQ(s.GetAuthState().Status, "authenticated");

  // The repeat, at a server started for the next attempt.
  ASSERT_TRUE(Eventually([&] { return !s.startCallbackServer(); }));
  const std::string repeat = curl("http://127.0.0.1:49200/auth/callback?state=S&ticket=T");
  EXPECT_TRUE(repeat.starts_with("HTTP/1.1 400")) << repeat;
  EXPECT_THAT(repeat, HasSubstr("Invalid OAuth state. Close this window and restart sign-in."));
  EXPECT_FALSE(s.stopOAuthCallbackServer());
}

}  // namespace
}  // namespace ombrel::app::testing
