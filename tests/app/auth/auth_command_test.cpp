// ombrel-dev auth, run as a child process against the fake product API, as scripts do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "auth_harness.h"
#include "base/url.h"
#include "platform/process.h"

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

TEST_F(AuthCommandTest, BrowserSignInWaitsForTheCallback) {
  api_.AddTicket("T1", "ada@example.com");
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
  httplib::Client c("127.0.0.1", callback_port_);
  auto res = c.Get(("/auth/callback?state=" + base::QueryEscape(state) + "&ticket=T1").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);

  auto done = child->WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exit_code, 0) << child->captured_stderr().data;
  std::istringstream in(child->captured_stdout().data);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  EXPECT_EQ(nlohmann::json::parse(last)["status"], "authenticated");
  EXPECT_EQ(Dev({"status"}).lines.back()["status"], "authenticated") << "the session was kept";
}

}  // namespace
}  // namespace ombrel::app::testing
