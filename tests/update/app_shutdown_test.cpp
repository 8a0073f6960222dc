#include "update/app_shutdown.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "testing/test_support.h"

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
