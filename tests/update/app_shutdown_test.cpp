#include "update/application/app_shutdown.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/proc/process_scope.h"
#include "testing/test_support.h"

extern char** environ;

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && line[paren + 2] != 'Z';
}

ApplyRuntimeTimings Short() {
  ApplyRuntimeTimings t;
  t.parent_wait = 500ms;
  t.normal_shutdown = 1s;
  t.after_termination = 2s;
  t.poll = 20ms;
  t.health = 1s;
  t.failed_health_stop = 2s;
  return t;
}

class AppShutdownTest : public ::testing::Test {
 protected:
  // The fake application installed at "<folder>/bin/ombrel" with the given behaviour.
  std::string Install(const std::string& folder, const std::string& mode) {
    const fs::path bin = tmp_ / folder / "bin";
    fs::create_directories(bin);
    fs::copy_file(OMBREL_FAKE_APPLICATION, bin / "ombrel", fs::copy_options::overwrite_existing);
    testing::WriteFile(bin / "ombrel.mode", mode);
    fs::remove(bin / "ombrel.ready");
    return (bin / "ombrel").string();
  }
  platform::Process Start(const std::string& app) {
    platform::ProcessSpec spec;
    spec.argv = {app};
    auto p = platform::StartProcess(spec);
    EXPECT_TRUE(p) << p.error().Message();
    EXPECT_TRUE(testing::Eventually([&] { return fs::exists(app + ".ready"); }, 5s));
    return std::move(*p);
  }
  testing::TempDir tmp_;
  ApplyRuntime runtime_{Short()};
};

TEST_F(AppShutdownTest, AListeningApplicationQuitsOnRequestAndOthersElsewhereAreLeftAlone) {
  const std::string app = Install("a", "listen");
  const std::string other = Install("b", "listen");
  platform::Process running = Start(app);
  platform::Process second = Start(other);
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, 0)), "ok");
  auto status = running.WaitFor(1s);
  ASSERT_TRUE(status);
  EXPECT_EQ(platform::ToString(*status), "exit code 0");  // its own quit, not a signal
  EXPECT_TRUE(Alive(second.pid()));
  // No application at all: done at once.
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, 0)), "ok");
}

// Copies of one installation run for this session, for another session of this user (another
// home and runtime folder) and, as root, for another user with this very environment. The
// updater of this session ends its own copy only; an elevated updater working for the other
// user ends that user's copy only. Every copy ignores the request, so only a kill ends one.
TEST_F(AppShutdownTest, OnlyTheCopiesOfTheApplicationsOwnUserAndSessionAreEnded) {
  fs::permissions(tmp_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string app = Install("a", "ignore");
  fs::permissions(tmp_ / "a" / "bin", fs::perms::all);  // for the other user's ready file
  const std::string other_home = (tmp_ / "other-home").string();
  const std::map<std::string, std::string> other_session = {
      {"HOME", other_home}, {"XDG_RUNTIME_DIR", other_home + "/run"}, {"XDG_CONFIG_HOME", other_home + "/config"}};
  auto start = [&](std::vector<std::string> argv, const std::map<std::string, std::string>& env) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env.set = env;
    fs::remove(app + ".ready");  // the last copy's, which another user could not replace
    auto p = platform::StartProcess(spec);
    EXPECT_TRUE(p) << p.error().Message();
    const pid_t pid = p->pid();
    // Its ready file names it once it ignores SIGTERM: before that a TERM would end it, and
    // the kill this test looks for would never be needed.
    EXPECT_TRUE(testing::Eventually(
        [&] {
          std::ifstream in(app + ".ready");
          pid_t ready = 0;
          return (in >> ready) && ready == pid;
        },
        5s));
    return std::move(*p);
  };
  platform::Process own = start({app}, {});
  platform::Process elsewhere = start({app}, other_session);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 54321;
  std::optional<platform::Process> other_user;
  if (root) {
    other_user = start({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", app}, {});
  }
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, 0)), "ok");
  auto status = own.WaitFor(1s);
  ASSERT_TRUE(status);
  EXPECT_EQ(platform::ToString(*status), "signal KILL");
  EXPECT_TRUE(Alive(elsewhere.pid()));
  if (!root) GTEST_SKIP() << "not root: a copy under another uid was not tried";
  EXPECT_TRUE(Alive(other_user->pid()));

  // Working for the other user, in the environment that user's copy has.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  const ApplyRuntime for_other(Short(), platform::ScopeOfEnvironment(kOther, env));
  auto found = matchingApplicationProcesses(app, platform::ScopeOfEnvironment(kOther, env));
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().pid, uint32_t(other_user->pid()));
  EXPECT_EQ(Msg(for_other.WaitForAppExit(base::Context::Background(), app, 0)), "ok");
  status = other_user->WaitFor(1s);
  ASSERT_TRUE(status);
  EXPECT_EQ(platform::ToString(*status), "signal KILL");
  EXPECT_TRUE(Alive(elsewhere.pid()));
}

TEST_F(AppShutdownTest, AnApplicationThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  const std::string app = Install("a", "ignore");
  platform::Process running = Start(app);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, 0)), "ok");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  auto status = running.WaitFor(1s);
  ASSERT_TRUE(status);
  EXPECT_EQ(platform::ToString(*status), "signal KILL");
}

TEST_F(AppShutdownTest, AParentThatStaysBlocksTheShutdown) {
  const std::string app = Install("a", "listen");
  platform::Process running = Start(app);
  platform::ProcessSpec spec;
  spec.argv = {"sleep", "30"};
  auto parent = platform::StartProcess(spec);
  ASSERT_TRUE(parent);
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, parent->pid())),
            "updater parent process " + std::to_string(parent->pid()) + " did not exit within twenty seconds");
  EXPECT_TRUE(Alive(running.pid()));  // never asked
  // The parent being the application itself is no reason to wait.
  EXPECT_EQ(Msg(runtime_.WaitForAppExit(base::Context::Background(), app, running.pid())), "ok");
}

TEST_F(AppShutdownTest, RestartWithHealthNeedsTheAcknowledgement) {
  const fs::path state = tmp_ / "config";
  fs::create_directories(state);
  const std::string marker = (state / "update-complete.json").string();
  {
    const std::string app = Install("a", "acknowledge");
    EXPECT_EQ(Msg(runtime_.RestartAppAndWaitForHealth(base::Context::Background(), app, marker, "1.2.3")), "ok");
    ASSERT_TRUE(testing::Eventually([&] { return fs::exists(app + ".ready"); }, 5s));
    const pid_t pid = std::stoi(testing::ReadFile(app + ".ready"));
    EXPECT_TRUE(Alive(pid));  // it keeps running
    kill(pid, SIGKILL);
  }
  {
    const std::string app = Install("b", "listen");
    EXPECT_EQ(Msg(runtime_.RestartAppAndWaitForHealth(base::Context::Background(), app, marker, "1.2.3")),
              "replacement Ombrel did not acknowledge startup health within the allowed time");
    const pid_t pid = std::stoi(testing::ReadFile(app + ".ready"));
    EXPECT_TRUE(testing::Eventually([&] { return !Alive(pid); }, 3s));
  }
  {
    const std::string app = Install("c", "exit3");
    EXPECT_EQ(Msg(runtime_.RestartAppAndWaitForHealth(base::Context::Background(), app, marker, "1.2.3")),
              "replacement Ombrel exited before startup health acknowledgement: exit status 3");
  }
  // Nothing of the health requests is left in the state folder.
  EXPECT_TRUE(fs::is_empty(state));
}

}  // namespace
}  // namespace ombrel::update
