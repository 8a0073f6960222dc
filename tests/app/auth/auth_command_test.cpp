// ombrel-dev auth, run as a child process against the fake product API, as scripts do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "auth_harness.h"
#include "base/http/url.h"
#include "platform/process/process.h"

namespace ombrel::app::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AuthCommandTest : public AuthHarness {
 protected:
  struct DevRun {
    int exit_code = -1;
    std::vector<nlohmann::json> lines;
    std::string out, err;
  };
  DevRun Dev(std::vector<std::string> args, std::string stdin_data = "") {
    platform::ProcessSpec spec;
    spec.argv = {OMBREL_BINARY_DIR "/bin/ombrel-dev",
                 "auth",
                 "--api",
                 api_.Url(),
                 "--config",
                 ConfigDir().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env.set["XDG_DATA_HOME"] = (tmp_.path() / "data").string();
    spec.stdin_mode = platform::StdioMode::kPipe;
    spec.stdin_data = std::move(stdin_data);
    spec.stdout_mode = platform::StdioMode::kPipe;
    spec.stderr_mode = platform::StdioMode::kPipe;
    auto r = platform::Run(base::Context::Background(), spec, std::chrono::seconds(60));
    DevRun run;
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      return run;
    }
    run.exit_code = r->status.exit_code;
    run.out = r->captured_stdout.data;
    run.err = r->captured_stderr.data;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
      run.lines.push_back(nlohmann::json::parse(line));
    return run;
  }
};

TEST_F(AuthCommandTest, SignInSurvivesARestartAndSignsOut) {
  DevRun login = Dev({"login", "ada@example.com"}, "correct horse\n");
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_THAT(login.out + login.err, Not(HasSubstr("correct horse")));
  EXPECT_EQ(login.lines.front()["event"], "ombrel:auth-state");
  EXPECT_EQ(login.lines.at(login.lines.size() - 2),
            nlohmann::json({{"success", true}, {"error", ""}}));
  EXPECT_EQ(login.lines.back()["status"], "authenticated");

  DevRun status = Dev({"status"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(status.lines.back(), nlohmann::json({{"status", "authenticated"},
                                                 {"userId", "user-1"},
                                                 {"email", "ada@example.com"},
                                                 {"name", "Ada"}}));

  DevRun logout = Dev({"logout"});
  ASSERT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_EQ(logout.lines.back()["status"], "unauthenticated");
  EXPECT_EQ(api_.RequestsTo("/v1/auth/sign-out").size(), 1u);

  DevRun wrong = Dev({"login", "ada@example.com", "--password", "nope"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_THAT(wrong.err, HasSubstr("Invalid email or password"));
  EXPECT_EQ(Dev({"status"}).lines.back()["status"], "unauthenticated");
}

// The flow's own outcome decides: a stray request to the callback (no state, an unknown
// state) is answered 400 and shown as an error, but the flow goes on waiting for its callback.
TEST_F(AuthCommandTest, BrowserSignInWaitsForTheFlowsOwnOutcome) {
  api_.AddTicket("T1", "ada@example.com");
  api_.AddTicket("T2", "ada@example.com");
  struct Case {
    const char* name;
    std::vector<std::string> strays;  // queries sent first, each answered 400
    std::string callback;             // the flow's own callback, after "state=S&"
    int status;
    int exit_code;
    const char* auth_status;
    const char* error;
  };
  const Case cases[] = {
      {"genuine callback", {}, "ticket=T1", 303, 0, "authenticated", ""},
      {"stray requests first", {"", "state=v2.unknown&ticket=T2"}, "ticket=T2", 303, 0,
       "authenticated", ""},
      {"the provider refuses", {"ticket=T2"}, "error=access_denied", 400, 1, "unauthenticated",
       "The sign-in provider returned an error. Close this window and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dev({"logout"});
    platform::ProcessSpec spec;
    spec.argv = {OMBREL_BINARY_DIR "/bin/ombrel-dev", "auth",     "--api",
                 api_.Url(),                          "--config", ConfigDir().string(),
                 "--callback-port",                   std::to_string(callback_port_),
                 "browser",                           "google"};
    spec.env.set["XDG_DATA_HOME"] = (tmp_.path() / "data").string();
    spec.stdout_mode = platform::StdioMode::kPipe;
    spec.stderr_mode = platform::StdioMode::kPipe;
    auto child = platform::StartProcess(spec);
    ASSERT_TRUE(child) << child.error().Message();

    // The address it would open, as soon as it is printed.
    std::string url;
    for (int i = 0; i < 300 && url.empty(); ++i) {
      (void)child->WaitFor(std::chrono::milliseconds(50));
      std::istringstream in(child->captured_stdout().data);
      for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.contains("open")) url = j["open"];
      }
    }
    ASSERT_FALSE(url.empty()) << child->captured_stderr().data;
    const std::string state = base::ParseURL(url)->Query()->Get("state");
    httplib::Client cb("127.0.0.1", callback_port_);
    for (const std::string& q : c.strays) {
      auto stray = cb.Get(("/auth/callback?" + q).c_str());
      ASSERT_TRUE(stray) << q;
      EXPECT_EQ(stray->status, 400) << q;
    }
    auto res = cb.Get(("/auth/callback?state=" + base::QueryEscape(state) + "&" + c.callback).c_str());
    ASSERT_TRUE(res) << "nothing listens for the flow's own callback";
    EXPECT_EQ(res->status, c.status);

    auto done = child->WaitFor(std::chrono::seconds(30));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->exit_code, c.exit_code) << child->captured_stderr().data;
    if (*c.error) {
      EXPECT_THAT(child->captured_stderr().data, HasSubstr(c.error));
    }
    std::istringstream in(child->captured_stdout().data);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_EQ(nlohmann::json::parse(last)["status"], c.auth_status);
    EXPECT_EQ(Dev({"status"}).lines.back()["status"], c.auth_status) << "the session was kept";
  }
}

}  // namespace
}  // namespace ombrel::app::testing
