// The ticket exchange request and the commit of an exchanged session with its snapshot and
// rollback of the two session files.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "auth_harness.h"

namespace ombrel::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct FileImage {
  bool exists = false;
  std::string bytes;
  unsigned mode = 0;
  friend bool operator==(const FileImage&, const FileImage&) = default;
};

FileImage Image(const fs::path& p) {
  FileImage f;
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return f;
  f.exists = true;
  f.mode = st.st_mode & 0777;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  f.bytes = s.str();
  return f;
}

class AuthTicketExchangeTest : public AuthHarness {
 protected:
  // An exchange reply for a fresh server session of the fake's account.
  desktopAuthTicketExchangeResult Exchanged(const std::string& token, bool created = false) {
    api_.AddSession(token, "ada@example.com");
    desktopAuthTicketExchangeResult r;
    r.Token = token;
    r.AccountCreated = created;
    r.User = {"user-1", "ada@example.com", "Ada"};
    return r;
  }
};

TEST_F(AuthTicketExchangeTest, ACommitSupersededWhileWritingPutsBothSessionFilesBack) {
  struct Case {
    const char* name;
    bool signed_in;    // a stored session beforehand
    bool marker;       // a revocation marker beforehand (0640, odd content)
  } cases[] = {{"stored session", true, false},
               {"stored session and marker", true, true},
               {"nothing stored", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ConfigDir());
    AuthService& s = c.signed_in ? SignedIn() : Restart();
    fs::create_directories(ConfigDir());
    if (c.marker) {
      std::ofstream(RevokedFile()) << "kept by hand\n";
      fs::permissions(RevokedFile(), fs::perms(0640));
    }
    const FileImage session = Image(SessionFile()), revoked = Image(RevokedFile());
    const AuthState before = s.GetAuthState();
    const authSessionOrigin origin = s.currentSessionOrigin();

    int checks = 0;
    auto still_current = [&] { return ++checks == 1; };  // stale by the second look
    auto r = s.commitDesktopAuthTicketExchange(still_current, nullptr, Exchanged("tok-new"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), errOAuthFlowSuperseded()));
    EXPECT_EQ(r.error().Message(), "oauth flow was superseded");
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(Image(SessionFile()), session);
    EXPECT_EQ(Image(RevokedFile()), revoked);
    EXPECT_EQ(s.GetAuthState(), before);
    EXPECT_EQ(s.currentSessionOrigin().generation, origin.generation);
    if (c.signed_in && !c.marker) {
      EXPECT_EQ(Restart().GetAuthState().Status, "authenticated") << "the old session stays usable";
    }
  }
}

TEST_F(AuthTicketExchangeTest, ACommitAlreadyStaleTouchesNoFile) {
  AuthService& s = SignedIn();
  const FileImage session = Image(SessionFile());
  auto r = s.commitDesktopAuthTicketExchange([] { return false; }, nullptr, Exchanged("tok-new"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), errOAuthFlowSuperseded()));
  EXPECT_EQ(Image(SessionFile()), session);
  EXPECT_FALSE(fs::exists(RevokedFile()));
}

TEST_F(AuthTicketExchangeTest, ASuccessfulCommitMakesTheExchangedSessionCurrent) {
  AuthService& s = Restart();
  const uint64_t generation = s.currentSessionOrigin().generation;
  bool ran = false;
  auto r = s.commitDesktopAuthTicketExchange([] { return true; }, [&] { ran = true; },
                                             Exchanged("tok-x", true));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(ran);
  EXPECT_EQ(r->token, "tok-x");
  EXPECT_EQ(r->generation, generation + 1);
  EXPECT_TRUE(r->accountCreated);
  EXPECT_EQ(s.GetAuthState(), (AuthState{"authenticated", "user-1", "ada@example.com", "Ada"}));
  EXPECT_EQ(s.AccessToken(), "jwt-for-tok-x");
  EXPECT_FALSE(s.IsOffline());
  EXPECT_EQ(s.SessionRevision(), "user-1:2") << "the account changed";
  EXPECT_EQ(Restart().GetAuthState().Status, "authenticated");
}

TEST_F(AuthTicketExchangeTest, ExchangeRepliesThatCannotBecomeASession) {
  AuthService& s = Restart();
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {200, R"({"token":"t","user":{"id":"  "}})",
       "auth ticket exchange response missing session authority"},
      {200, R"({"user":{"id":"u"}})", "auth ticket exchange response missing session authority"},
      {200, "[]", "parse auth ticket exchange response: not a JSON object"},
      {200, R"({"token":7})",
       R"(parse auth ticket exchange response: cannot read JSON field "token": expected a string, got number)"},
      {200, R"({"token":"t","redirect":"no"})",
       R"(parse auth ticket exchange response: cannot read JSON field "redirect": expected a boolean, got string)"},
      {200, R"({"token":"t","user":"u"})",
       R"(parse auth ticket exchange response: cannot read JSON field "user": expected an object, got string)"},
      {200, R"({"token":"t","user":{"id":"u","name":1}})",
       R"(parse auth ticket exchange response: cannot read JSON field "user.name": expected a string, got number)"},
      {400, R"({"error":"ticket_used","message":"Ticket already used"})", "ticket_used"},
      {403, R"({"message":"Not for you"})", "Not for you"},
      {401, "", "request failed with status 401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    api_.SetOverride([&](const httplib::Request& q, httplib::Response& r) {
      if (q.path != "/v1/auth/desktop/exchange") return false;
      r.status = c.status;
      r.set_content(c.body, "application/json");
      return true;
    });
    auto r = s.requestDesktopAuthTicketExchange(base::Context::Background(),
                                                "/v1/auth/desktop/exchange", "T", "S", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
  api_.Stop();
  auto down = s.requestDesktopAuthTicketExchange(base::Context::Background(),
                                                 "/v1/auth/desktop/exchange", "T", "S", "");
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().Message(), HasSubstr("auth ticket exchange request failed: "));
  EXPECT_EQ(s.GetAuthState().Status, "unauthenticated");
}

}  // namespace
}  // namespace ombrel::app::testing
