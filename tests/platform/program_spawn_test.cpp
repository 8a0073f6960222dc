#include "platform/process/program_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

// A shell that writes what the started program is: its signal state, its ids, where it runs,
// its parent, and which descriptors it holds.
ProgramSpawn Report(const fs::path& out, int stray = 99) {
  ProgramSpawn s;
  s.argv = {"/bin/sh", "-c",
            "{ grep -E '^(SigBlk|SigIgn|Uid|Gid|Groups):' /proc/self/status; pwd; echo ppid=$PPID; "
            "[ -e /proc/$$/fd/3 ] && echo given=open; [ -e /proc/$$/fd/" + std::to_string(stray) +
                " ] && echo stray=open; cat <&3; } > " + out.string()};
  s.env = {"PATH=/usr/bin:/bin"};
  return s;
}

std::string WaitFor(const fs::path& out) {
  for (int i = 0; i < 100 && testing::ReadFile(out).find("ppid=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(100ms);
  return testing::ReadFile(out);
}

// The caller ignores SIGXFSZ and blocks SIGUSR1, as the updater does: through either starter the
// program starts with neither, in the folder given, with the descriptor it was given and nothing
// else of ours.
TEST(ProgramSpawn, AProgramStartsFreshWithOnlyTheDescriptorsItIsGiven) {
  testing::TempDir tmp;
  testing::WriteFile(tmp.path() / "given", "given bytes\n");
  // One open file each: the two programs read it from its start.
  const int given = ::open((tmp.path() / "given").c_str(), O_RDONLY | O_CLOEXEC);
  const int given_too = ::open((tmp.path() / "given").c_str(), O_RDONLY | O_CLOEXEC);
  const int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the program
  ASSERT_GE(given, 0);
  ASSERT_GE(given_too, 0);
  ASSERT_GE(stray, 0);
  struct sigaction ignore {}, was_xfsz {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &was_xfsz), 0);
  sigset_t usr1, was_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &was_mask), 0);

  const fs::path spawned = tmp.path() / "spawned", managed = tmp.path() / "managed";
  ProgramSpawn spec = Report(spawned, stray);
  spec.working_dir = tmp.path().string();
  spec.fds = {{given, 3}};
  auto pid = SpawnProgram(spec);
  ProcessSpec process;
  process.argv = Report(managed, stray).argv;
  process.working_dir = tmp.path();
  process.fds = {{given_too, 3}};
  auto run = platform::Run(base::Context::Background(), process, 20s);
  ::pthread_sigmask(SIG_SETMASK, &was_mask, nullptr);
  ::sigaction(SIGXFSZ, &was_xfsz, nullptr);
  ::close(given);
  ::close(given_too);
  ::close(stray);
  ASSERT_TRUE(pid) << pid.error().Message();
  ASSERT_TRUE(run) << run.error().Message();
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  for (const fs::path& out : {spawned, managed}) {
    SCOPED_TRACE(out.filename().string());
    const std::string report = testing::ReadFile(out);
    EXPECT_NE(report.find("SigBlk:\t0000000000000000\n"), std::string::npos) << report;
    EXPECT_NE(report.find("SigIgn:\t0000000000000000\n"), std::string::npos) << report;
    EXPECT_NE(report.find(tmp.path().string() + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("given=open\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("stray=open"), std::string::npos) << report;
    EXPECT_NE(report.find("given bytes"), std::string::npos) << report;
  }
}

// Started for another user (this machine's tests run as root): that user's ids and no groups of
// ours; detached, it is no child of ours and leads a session of its own.
TEST(ProgramSpawn, ADetachedProgramForAnotherUserIsNoChildOfOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as another user";
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0777);
  const fs::path out = tmp.path() / "report";
  testing::WriteFile(tmp.path() / "given", "");
  const int given = ::open((tmp.path() / "given").c_str(), O_RDONLY | O_CLOEXEC);
  ProgramSpawn spec = Report(out);
  spec.fds = {{given, 3}};
  spec.user = ProgramUserFor(41003);
  spec.new_session = true;
  spec.null_stdio = true;
  EXPECT_EQ(Msg(SpawnDetachedProgram(spec)), "ok");
  ::close(given);
  const std::string report = WaitFor(out);
  EXPECT_NE(report.find("Uid:\t41003\t41003\t41003\t41003\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Gid:\t41003\t41003\t41003\t41003\n"), std::string::npos) << report;
  const size_t groups = report.find("Groups:");
  ASSERT_NE(groups, std::string::npos) << report;
  EXPECT_EQ(report.substr(groups, report.find('\n', groups) - groups).find_first_of("0123456789"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << report;
}

TEST(ProgramSpawn, AProgramThatCannotStartIsReportedHere) {
  ProgramSpawn spec;
  spec.argv = {"/nonexistent/program"};
  auto pid = SpawnProgram(spec);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().Message(), "/nonexistent/program: No such file or directory");
  spec.working_dir = "/nonexistent";
  spec.argv = {"/bin/true"};
  EXPECT_EQ(Msg(SpawnDetachedProgram(spec)), "/bin/true: No such file or directory");
}

// Each program that cannot run, started attached and detached: the start fails here, with the
// reason, rather than a child that ends at once.
TEST(ProgramSpawn, EachProgramThatCannotRunIsAFailedStartBothWays) {
  testing::TempDir tmp;
  testing::WriteFile(tmp.path() / "plain", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp.path() / "plain").c_str(), 0644);
  testing::WriteFile(tmp.path() / "orphan-script", "#!/nonexistent/interpreter\n");
  ::chmod((tmp.path() / "orphan-script").c_str(), 0755);
  ::mkdir((tmp.path() / "folder").c_str(), 0755);
  struct Case {
    std::string program;
    std::string reason;
  };
  for (const Case& c : {Case{"/nonexistent/program", "No such file or directory"},
                        Case{(tmp.path() / "plain").string(), "Permission denied"},
                        Case{(tmp.path() / "orphan-script").string(), "No such file or directory"},
                        Case{(tmp.path() / "folder").string(), "Permission denied"}}) {
    SCOPED_TRACE(c.program);
    ProgramSpawn spec;
    spec.argv = {c.program};
    spec.null_stdio = true;
    auto attached = SpawnProgram(spec);
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().Message(), c.program + ": " + c.reason);
    EXPECT_EQ(Msg(SpawnDetachedProgram(spec)), c.program + ": " + c.reason);
  }
}

// A process started with its standard streams closed (as a service or a detached start may be):
// the starter's own descriptors then open on 0, 1 and 2, and the child's putting /dev/null
// there must not swallow its report of a failed start.
TEST(ProgramSpawn, AFailedStartIsReportedWhenOurStandardStreamsAreClosed) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    ProgramSpawn spec;
    spec.argv = {"/nonexistent/program"};
    spec.null_stdio = true;
    int failures = 0;
    if (SpawnProgram(spec)) failures |= 1;
    if (!SpawnDetachedProgram(spec)) failures |= 2;
    ProcessSpec managed;
    managed.argv = {"/nonexistent/program"};
    managed.stdin_mode = managed.stdout_mode = managed.stderr_mode = StdioMode::kNull;
    if (StartProcess(managed)) failures |= 4;
    ::_exit(failures);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << "1: spawned, 2: detached, 4: managed start reported success";
}


// A descriptor given to the program at the number the starter's report pipe took (the lowest
// free ones, 3 and 4, or 3 alone with our standard input closed): placing it must not take the
// report's place, or a failed start reads as a success.
TEST(ProgramSpawn, AFailedStartIsReportedWhenAGivenDescriptorTakesTheReportsNumber) {
  struct Case {
    bool close_stdin;
    int target;
  };
  for (const Case c : {Case{false, 4}, Case{true, 3}}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int given = ::open("/dev/null", O_RDONLY);
      if (given < 0 || ::dup2(given, 100) < 0) ::_exit(64);
      for (int fd = 3; fd < 100; ++fd) ::close(fd);
      if (c.close_stdin) ::close(0);
      int failures = 0;
      ProgramSpawn spec;
      spec.argv = {"/nonexistent/program"};
      spec.fds = {{100, c.target}};
      if (SpawnProgram(spec)) failures |= 1;
      if (!SpawnDetachedProgram(spec)) failures |= 2;
      ProcessSpec managed;
      managed.argv = {"/nonexistent/program"};
      managed.stdout_mode = managed.stderr_mode = StdioMode::kInherit;
      managed.fds = {{100, c.target}};
      if (StartProcess(managed)) failures |= 4;
      ::_exit(failures);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << "target " << c.target << (c.close_stdin ? ", stdin closed" : "")
                                   << " (1: spawned, 2: detached, 4: managed start reported success)";
  }
}

}  // namespace
}  // namespace ombrel::platform
