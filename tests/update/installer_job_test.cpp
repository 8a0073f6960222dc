#include "update/installer/installer_job.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

using namespace std::chrono_literals;
using base::Error;

std::string Msg(const Error& e) { return e ? e.Message() : "ok"; }

// A process counts as gone once it has exited (a zombie is gone too).
bool Alive(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] != 'Z';
}

long ReadPid(const std::filesystem::path& p) {
  std::string text;
  testing::Eventually([&] {
    text = testing::ReadFile(p);
    return !text.empty() && text.back() == '\n';
  }, 5s);
  return text.empty() ? 0 : std::stol(text);
}

class InstallerJobTest : public ::testing::Test {
 protected:
  // A fake installer: a shell script in its own folder.
  std::string Installer(const std::string& body) {
    const auto path = dir_ / "ombrel-installer";
    testing::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path.string();
  }
  Error Run(const std::string& installer, std::chrono::nanoseconds timeout = 20s) {
    auto api = NewLinuxInstallerJobAPI();
    return runInstallerInKillOnCloseJob(base::Context::Background(), installer, dir_.path().string(), *api,
                                        timeout, 5s, 20ms);
  }
  testing::TempDir dir_;
};

TEST_F(InstallerJobTest, SilentSwitchAndFolderReachTheInstallerAndASuccessWaitsForItsTree) {
  const std::string installer = Installer(
      "echo \"$#:$1\" > args; pwd > cwd\n"
      "(sleep 0.3; echo done > late) >/dev/null 2>&1 &\n"
      "exit 0");
  EXPECT_EQ(Msg(Run(installer)), "ok");
  EXPECT_EQ(testing::ReadFile(dir_ / "args"), "1:/S\n");
  EXPECT_EQ(testing::ReadFile(dir_ / "cwd"), dir_.path().string() + "\n");
  // The run ended only after the installer's child had finished.
  EXPECT_EQ(testing::ReadFile(dir_ / "late"), "done\n");
}

TEST_F(InstallerJobTest, NonZeroExitIsReportedAndWhatItLeftIsKilled) {
  const std::string installer = Installer("sleep 1000 >/dev/null 2>&1 & echo $! > pid\nexit 2");
  EXPECT_EQ(Msg(Run(installer)), "silent Ombrel installer exited with code 2");
  const long pid = ReadPid(dir_ / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing::Eventually([&] { return !Alive(pid); }, 5s));
}

TEST_F(InstallerJobTest, ATreeOutlivingTheRunTimeoutIsKilledEvenWhenDetached) {
  // The leftover detaches into its own session and loses its parent: it still belongs to the job.
  const std::string installer = Installer(
      "setsid sh -c 'sleep 1000 >/dev/null 2>&1 & echo $! > pid' >/dev/null 2>&1 &\n"
      "exit 0");
  const Error err = Run(installer, 1s);
  EXPECT_EQ(Msg(err), "wait for silent Ombrel installer process tree: context deadline exceeded");
  EXPECT_TRUE(base::Is(err, base::DeadlineExceeded()));
  const long pid = ReadPid(dir_ / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));
}

TEST_F(InstallerJobTest, AnInstallerStillRunningAtTheTimeoutIsKilledWithItsChildren) {
  const std::string installer = Installer("sleep 1000 >/dev/null 2>&1 & echo $! > pid\nsleep 1000");
  EXPECT_EQ(Msg(Run(installer, 1s)), "wait for silent Ombrel installer process: context deadline exceeded");
  const long pid = ReadPid(dir_ / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(Alive(pid));
}

TEST_F(InstallerJobTest, ClosingTheJobKillsTheTreeWithoutATeardown) {
  const std::string installer = Installer("sleep 1000 >/dev/null 2>&1 & echo $! > pid\nsleep 1000");
  auto api = NewLinuxInstallerJobAPI();
  const installerHandle job = *api->createJob();
  const installerProcessHandles h = *api->createSuspendedProcess(installer, dir_.path().string(), {"/S"});
  ASSERT_EQ(Msg(api->assignProcess(job, h.process)), "ok");
  // Suspended: nothing of the installer has run yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pid"));
  ASSERT_EQ(Msg(api->resumeThread(h.thread)), "ok");
  const long pid = ReadPid(dir_ / "pid");
  EXPECT_EQ(*api->activeProcessCount(job), 3u);  // the shell and its two sleeps
  EXPECT_EQ(*api->processExitCode(h.process), kInstallerStillActive);
  EXPECT_EQ(Msg(api->closeHandle(job)), "ok");
  EXPECT_FALSE(Alive(pid));
  EXPECT_TRUE(*api->waitProcess(h.process, 1s));
}

TEST_F(InstallerJobTest, AProgramThatCannotStartFailsBeforeAnyProcessExists) {
  const Error err = Run((dir_ / "missing").string());
  EXPECT_TRUE(Msg(err).starts_with("create suspended silent Ombrel installer: ")) << Msg(err);
}

// A scripted job interface: records the calls, answers as set.
class FakeJobAPI : public installerJobAPI {
 public:
  std::vector<std::string> calls;
  uint32_t exit_code = 0;
  Error assign_error;
  Error close_thread_error;

  base::Result<uint32_t> activeProcessCount(installerHandle) override {
    calls.push_back("count");
    return 0u;
  }
  Error assignProcess(installerHandle, installerHandle) override {
    calls.push_back("assign");
    return assign_error;
  }
  Error closeHandle(installerHandle h) override {
    calls.push_back("close " + std::to_string(h));
    return h == 3 ? close_thread_error : Error();
  }
  Error configureKillOnClose(installerHandle) override {
    calls.push_back("configure");
    return Error();
  }
  base::Result<installerHandle> createJob() override {
    calls.push_back("createJob");
    return installerHandle(1);
  }
  base::Result<installerProcessHandles> createSuspendedProcess(const std::string&, const std::string&,
                                                               const std::vector<std::string>&) override {
    calls.push_back("create");
    return installerProcessHandles{2, 3};
  }
  base::Result<uint32_t> processExitCode(installerHandle) override {
    calls.push_back("exitCode");
    return exit_code;
  }
  Error resumeThread(installerHandle) override {
    calls.push_back("resume");
    return Error();
  }
  Error terminateJob(installerHandle, uint32_t code) override {
    calls.push_back("terminateJob " + std::to_string(code));
    return Error();
  }
  Error terminateProcess(installerHandle, uint32_t code) override {
    calls.push_back("terminateProcess " + std::to_string(code));
    return Error();
  }
  base::Result<bool> waitProcess(installerHandle, std::chrono::nanoseconds) override {
    calls.push_back("wait");
    return true;
  }
};

Error RunFake(FakeJobAPI& api, const base::Context& ctx = base::Context::Background(),
              std::chrono::nanoseconds run = 1s, std::chrono::nanoseconds cleanup = 1s,
              std::chrono::nanoseconds poll = 1ms) {
  return runInstallerInKillOnCloseJob(ctx, "/x/ombrel-installer", "/x", api, run, cleanup, poll);
}

TEST(InstallerJobRun, BadDurationsAndADoneContextCreateNothing) {
  struct Case {
    std::chrono::nanoseconds run, cleanup, poll;
    std::string want;
  } cases[] = {
      {0ns, 0ns, 0ns, "installer run timeout must be positive"},
      {1s, -1ns, 0ns, "installer cleanup timeout must be positive"},
      {1s, 1s, 0ns, "installer poll interval must be positive"},
  };
  for (const Case& c : cases) {
    FakeJobAPI api;
    EXPECT_EQ(Msg(RunFake(api, base::Context::Background(), c.run, c.cleanup, c.poll)), c.want);
    EXPECT_TRUE(api.calls.empty());
  }
  FakeJobAPI api;
  auto cancelled = base::WithCancel(base::Context::Background());
  cancelled.cancel();
  EXPECT_TRUE(base::Is(RunFake(api, cancelled.ctx), base::ContextCanceled()));
  EXPECT_TRUE(api.calls.empty());
}

TEST(InstallerJobRun, StepsTeardownsAndClosesRunInTheirOrder) {
  using V = std::vector<std::string>;
  {
    FakeJobAPI api;
    EXPECT_EQ(Msg(RunFake(api)), "ok");
    EXPECT_EQ(api.calls, (V{"createJob", "configure", "create", "assign", "resume", "close 3", "wait",
                            "exitCode", "close 2", "count", "close 1"}));
  }
  {
    // A still-active code is never taken for an exit code.
    FakeJobAPI api;
    api.exit_code = kInstallerStillActive;
    EXPECT_EQ(Msg(RunFake(api)), "silent Ombrel installer remained active after its process wait completed");
    EXPECT_EQ(api.calls, (V{"createJob", "configure", "create", "assign", "resume", "close 3", "wait",
                            "exitCode", "close 2", "terminateJob 1", "count", "close 1"}));
  }
  {
    // Not in the job: killed while suspended and waited for; the handles close at the end.
    FakeJobAPI api;
    api.assign_error = Error::New("denied");
    EXPECT_EQ(Msg(RunFake(api)), "assign silent Ombrel installer to job: denied");
    EXPECT_EQ(api.calls, (V{"createJob", "configure", "create", "assign", "terminateProcess 1", "wait", "close 3",
                            "close 2", "close 1"}));
  }
  {
    // A failed close is joined after the teardown's result and tried again at the end.
    FakeJobAPI api;
    api.close_thread_error = Error::New("bad handle");
    EXPECT_EQ(Msg(RunFake(api)),
              "close silent Ombrel installer thread: bad handle\nclose silent Ombrel installer thread: bad handle");
    EXPECT_EQ(api.calls, (V{"createJob", "configure", "create", "assign", "resume", "close 3", "terminateJob 1",
                            "wait", "close 2", "count", "close 3", "close 1"}));
  }
}

TEST(InstallerJobRun, WaitTimeoutsInWholeMilliseconds) {
  EXPECT_EQ(installerWaitMilliseconds(1500us), 2u);
  EXPECT_EQ(installerWaitMilliseconds(1ms), 1u);
  EXPECT_EQ(installerWaitMilliseconds(0ns), 0u);
  EXPECT_EQ(installerWaitMilliseconds(-5ms), 0u);
  EXPECT_EQ(installerWaitMilliseconds(std::chrono::hours(24 * 50)), 0xFFFFFFFEu);
}

}  // namespace
}  // namespace ombrel::update
