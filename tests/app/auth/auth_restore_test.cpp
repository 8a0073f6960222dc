// The persisted session across restarts: what is stored, what a start restores, and what the
// server's answers at start-up do to the stored session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "app/auth/session/session_file.h"
#include "auth_harness.h"
#include "testing/tcp_peers.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A loopback port nothing listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

using AuthRestoreTest = AuthHarness;

TEST_F(AuthRestoreTest, FirstStartWithoutSessionEndsUnauthenticatedWithoutARequest) {
  AuthService& s = Restart();
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_TRUE(api_.Requests().empty());
  EXPECT_THAT(events_->Payloads("ombrel:auth-state"),
              ElementsAre(R"({"status":"unauthenticated","email":"","name":""})"));
  EXPECT_FALSE(s.productAnalyticsAuthority()->owner.empty());
  EXPECT_EQ(s.productAnalyticsAuthority()->owner, "guest");
}

TEST_F(AuthRestoreTest, RememberedSignInIsStoredPrivatelyAndRestoredAfterARestart) {
  SignedIn();
  ASSERT_TRUE(fs::exists(SessionFile()));
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(SessionFile()), 0600u);
  EXPECT_FALSE(fs::exists(RevokedFile()));
  const std::string stored = ::ombrel::testing::ReadFile(SessionFile());
  EXPECT_THAT(stored, Not(HasSubstr("tok-1")));
  EXPECT_THAT(stored, Not(HasSubstr("jwt-for")));
  EXPECT_THAT(stored, HasSubstr("\"access_token\": \"protected:"));
  EXPECT_THAT(stored, HasSubstr("\"user_id\": \"user-1\""));
  EXPECT_THAT(stored, HasSubstr("\"email\": \"ada@example.com\""));

  events_->Clear();
  AuthService& s = Restart();
  EXPECT_EQ(s.GetAuthState(), (AuthState{"authenticated", "user-1", "ada@example.com", "Ada"}));
  EXPECT_EQ(s.AccessToken(), "jwt-for-tok-1");
  EXPECT_THAT(events_->Payloads("ombrel:auth-state"),
              ElementsAre(R"({"status":"authenticated","userId":"user-1",)"
                          R"("email":"ada@example.com","name":"Ada"})"));
  // The restore's version check runs in the background.
  EXPECT_TRUE(api_.WaitForRequests("/v1/version", 2));
}

// The HTTP client's failure for a connect that the network itself refuses with an errno.
class NetworkRefusal final : public base::HttpDoer {
 public:
  explicit NetworkRefusal(int err) : err_(err) {}
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    std::string reason = std::generic_category().message(err_);
    reason[0] = static_cast<char>(std::tolower(reason[0]));
    return base::Fail(base::Error::Format("Get {:?}: connect: {}", req.url, reason));
  }

 private:
  int err_;
};

// A TLS server whose certificate nobody trusts: a TLS-intercepting proxy, as the client sees it.
class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(const fs::path& dir) {
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    EXPECT_TRUE(::ombrel::testing::WriteSelfSignedCertificate(cert, key, "IP:127.0.0.1"));
    svr_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    svr_->Get(".*", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    port_ = svr_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UntrustedTlsServer() {
    svr_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::SSLServer> svr_;
  int port_ = 0;
  std::thread thread_;
};

// The session check at start-up, by its outcome: only the product API's refusal of the
// session ends the stored session; every other failure leaves it for the next start.
TEST_F(AuthRestoreTest, StartUpSessionCheckFailures) {
  using ::ombrel::testing::LoopbackPeer;
  LoopbackPeer resetting(LoopbackPeer::Behaviour::kReset);
  UntrustedTlsServer intercepting(tmp_.path());
  const int api_port = std::stoi(api_.Url().substr(api_.Url().rfind(':') + 1));

  struct Case {
    const char* name;
    int status;           // the API's answer to the check; 0: the setup decides
    std::string body;
    std::function<void(AuthServiceOptions&)> setup;
    bool refused;  // the session is cleared and the expiry notice shown
  };
  auto base_url = [](std::string url) {
    return [url](AuthServiceOptions& o) { o.base_url = url; };
  };
  auto network = [](int err) {
    return [err](AuthServiceOptions& o) { o.http = std::make_shared<NetworkRefusal>(err); };
  };
  const Case cases[] = {
      {"401", 401, R"({"error":"invalid_session"})", nullptr, true},
      {"403", 403, "", nullptr, true},
      {"429", 429, R"({"error":"rate_limited"})", nullptr, false},
      {"503", 503, "", nullptr, false},
      {"a reply that is not the API's (a captive portal)", 200, "<html>sign in to Wi-Fi</html>",
       nullptr, false},
      {"connection refused", 0, "", base_url(fmt::format("http://127.0.0.1:{}", ClosedPort())),
       false},
      {"connection reset", 0, "", base_url(fmt::format("http://127.0.0.1:{}", resetting.port())),
       false},
      {"no route to host", 0, "", network(EHOSTUNREACH), false},
      {"network is unreachable", 0, "", network(ENETUNREACH), false},
      {"https to a plain-HTTP server", 0, "", base_url(fmt::format("https://127.0.0.1:{}", api_port)),
       false},
      {"an untrusted certificate (an intercepting proxy)", 0, "",
       base_url(fmt::format("https://127.0.0.1:{}", intercepting.port())), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignedIn();
    AuthServiceOptions o = Options();
    if (c.setup) c.setup(o);
    if (c.status != 0) {
      api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
        if (q.path != "/v1/auth/session") return false;
        r.status = c.status;
        r.set_content(c.body, "application/json");
        return true;
      });
    }
    events_->Clear();
    AuthService& s = Restart(std::move(o));
    api_.SetOverride(nullptr);

    EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
    EXPECT_EQ(events_->Payloads("ombrel:notification").size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(events_->Payloads("ombrel:notification")[0], kExpiredNotice);
    }
    EXPECT_EQ(fs::exists(SessionFile()), !c.refused);
    EXPECT_EQ(fs::exists(RevokedFile()), c.refused);
    // A kept session is nobody's for the analytics until it is checked: not a guest's.
    EXPECT_EQ(s.productAnalyticsAuthority()->owner, c.refused ? "guest" : "pending");

    // With the server back, the next start restores exactly what was kept.
    EXPECT_EQ(Restart().GetAuthState().Status, c.refused ? "unauthenticated" : "authenticated");
    Restart().Logout();
  }
  EXPECT_GT(resetting.accepted(), 0);
}

// A tombstone left by a clear that could not delete the file holds no session: the file goes.
TEST_F(AuthRestoreTest, AStoredFileWithoutATokenIsClearedWithoutARequest) {
  fs::create_directories(ConfigDir());
  ::ombrel::testing::WriteFile(SessionFile(), "{\"invalidated\":true}\n");
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated");
  EXPECT_TRUE(api_.RequestsTo("/v1/auth/session").empty());
  EXPECT_FALSE(fs::exists(SessionFile()));
  EXPECT_TRUE(fs::exists(RevokedFile()));
}

TEST_F(AuthRestoreTest, ASlowServerReleasesTheUIAtTheDeadlineAndItsAnswerIsDropped) {
  SignedIn();
  service_.reset();
  api_.HoldSessionChecks();
  events_->Clear();
  service_ = NewAuthService(Options());
  service_->startup(shell_.ctx);
  api_.WaitForHeldChecks(1);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // the deadline's wait
  clock_.Advance(std::chrono::seconds(14));
  EXPECT_EQ(service_->GetAuthState().Status, "loading");
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(Eventually([&] {
    return log_.Count("Authentication restore exceeded 15s; showing sign-in recovery") == 1;
  }));
  EXPECT_EQ(service_->GetAuthState().Status, "unauthenticated");

  api_.ReleaseSessionChecks();  // the server's (successful) answer arrives late
  service_->waitForInitialSessionRestore(base::Context::Background());
  EXPECT_EQ(service_->GetAuthState().Status, "unauthenticated");
  EXPECT_EQ(events_->Payloads("ombrel:auth-state").size(), 1u);
  EXPECT_TRUE(fs::exists(SessionFile()));
  EXPECT_FALSE(fs::exists(RevokedFile()));
  EXPECT_EQ(service_->productAnalyticsAuthority()->owner, "pending");
  // The user's own step settles the owner: continuing as a guest makes it the guest.
  service_->ContinueAsGuest();
  EXPECT_EQ(service_->productAnalyticsAuthority()->owner, "guest");
  EXPECT_EQ(log_.Count("Authentication restore exceeded"), 1);
  // A line of the log on standard error, never on standard output.
  EXPECT_THAT(log_.LogLines(), ::testing::Contains(::testing::EndsWith(
                                   "Authentication restore exceeded 15s; showing sign-in recovery\n")));
  for (const std::string& l : log_.OutLines()) {
    EXPECT_THAT(l, Not(HasSubstr("restore exceeded")));
  }
}

TEST_F(AuthRestoreTest, WhileRestoringABusyServerRejectsNothing) {
  SignedIn();
  service_.reset();
  api_.HoldSessionChecks();
  service_ = NewAuthService(Options());
  service_->startup(shell_.ctx);
  api_.WaitForHeldChecks(1);
  // A cloud client asks for a fresh token meanwhile; the server is rate-limiting it.
  api_.SetOverride([](const httplib::Request& q, httplib::Response& r) {
    if (q.path != "/v1/auth/session") return false;
    r.status = 429;
    return true;
  });
  auto r = service_->RefreshToken();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "request failed with status 429");
  EXPECT_EQ(service_->GetAuthState().Status, "loading");
  EXPECT_EQ(service_->AccessToken(), "") << "the token read from disk is dropped again";
  EXPECT_TRUE(fs::exists(SessionFile()));
  EXPECT_FALSE(fs::exists(RevokedFile()));

  api_.SetOverride(nullptr);
  api_.ReleaseSessionChecks();
  service_->waitForInitialSessionRestore(base::Context::Background());
  EXPECT_EQ(service_->GetAuthState().Status, "authenticated");
}

TEST_F(AuthRestoreTest, ShuttingDownDuringTheRestoreLeavesTheStoredSessionAlone) {
  SignedIn();
  service_.reset();
  api_.HoldSessionChecks();
  service_ = NewAuthService(Options());
  service_->startup(shell_.ctx);
  api_.WaitForHeldChecks(1);
  service_.reset();  // cancels the check in flight
  api_.ReleaseSessionChecks();
  EXPECT_TRUE(fs::exists(SessionFile()));
  EXPECT_FALSE(fs::exists(RevokedFile()));
  EXPECT_EQ(Restart().GetAuthState().Status, "authenticated");
}

TEST_F(AuthRestoreTest, AMarkerLeftByACrashMeansNoRequestAndTheFileStays) {
  SignedIn();
  service_.reset();
  ::ombrel::testing::WriteFile(RevokedFile(), "session write pending\n");
  const size_t before = api_.Requests().size();

  AuthService& s = Restart();
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
  EXPECT_EQ(api_.Requests().size(), before);
  EXPECT_TRUE(fs::exists(SessionFile()));
  EXPECT_EQ(events_->Payloads("ombrel:notification").size(), 0u);
}

TEST_F(AuthRestoreTest, FilesOfEarlierVersionsRestoreAndAreRewrittenProtected) {
  struct Case {
    const char* name;
    std::string file;
    std::string token;
  } cases[] = {
      {"plain access token", R"({"access_token":"legacy-1","email":"ada@example.com"})",
       "legacy-1"},
      {"refresh token only", R"({"refresh_token":"legacy-2","email":"ada@example.com"})",
       "legacy-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.reset();
    api_.AddSession(c.token, "ada@example.com");
    fs::create_directories(ConfigDir());
    ::ombrel::testing::WriteFile(SessionFile(), c.file);

    AuthService& s = Restart();
    EXPECT_EQ(s.GetAuthState().Status, "authenticated");
    EXPECT_EQ(s.currentSessionOrigin().token, c.token);
    const std::string rewritten = ::ombrel::testing::ReadFile(SessionFile());
    EXPECT_THAT(rewritten, Not(HasSubstr(c.token)));
    EXPECT_THAT(rewritten, HasSubstr("\"access_token\": \"protected:"));
    EXPECT_THAT(rewritten, Not(HasSubstr("refresh_token")));
    EXPECT_EQ(ModeOf(SessionFile()), 0600u);
  }
}

// What a stored session holds where: texts or null in its members, an object as a whole.
TEST_F(AuthRestoreTest, TheSessionFileReadsItsMembersOrNamesTheOneThatIsWrong) {
  struct Case {
    const char* file;
    const char* err;  // "" when read
  } cases[] = {
      {R"({"access_token":"t","email":null,"name":"Ada","other":{"x":1}})", ""},
      {R"({"access_token":5})", R"(cannot read JSON field "access_token": expected a string, got number)"},
      {R"({"access_token":"t","name":["Ada"]})", R"(cannot read JSON field "name": expected a string, got array)"},
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto data = parsePersistedSession(c.file, *protector_);
    EXPECT_EQ(data ? "" : data.error().Message(), c.err) << c.file;
    if (data) {
      EXPECT_EQ(data->AccessToken, "t");
      EXPECT_EQ(data->Name, "Ada");
      EXPECT_EQ(data->Email, "");
    }
  }
}

TEST_F(AuthRestoreTest, AStoredTokenThatCannotBeUnprotectedIsNotUsed) {
  SignedIn();
  service_.reset();
  // Another user's key (or an altered file) cannot open the token.
  protector_ = std::make_shared<platform::DataProtector>(tmp_.path() / "other-protect");
  const size_t before = api_.Requests().size();
  EXPECT_EQ(Restart().GetAuthState().Status, "unauthenticated");
  EXPECT_EQ(api_.Requests().size(), before);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("tok-1")));
}

}  // namespace
}  // namespace ombrel::app::testing
