#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Bounds that only prove "no hang".
constexpr auto kGenerous = 30s;

ProcessSpec Captured(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdout_mode = StdioMode::kPipe;
  spec.stderr_mode = StdioMode::kPipe;
  return spec;
}

ProcessSpec Shell(const std::string& script) { return Captured({"sh", "-c", script}); }

// Runs to completion and returns what it wrote on stdout.
RunResult RunToEnd(const ProcessSpec& spec) {
  auto r = platform::Run(base::Context::Background(), spec, kGenerous);
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) return {};
  EXPECT_FALSE(r->timed_out);
  return *r;
}

// Gone, or a zombie waiting for a reaper that is not ours.
bool Gone(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool EventuallyGone(pid_t pid) {
  for (auto end = Clock::now() + kGenerous; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
    if (Gone(pid)) return true;
  }
  return false;
}

pid_t FirstLineAsPid(const std::string& text) {
  return static_cast<pid_t>(std::stol(text.substr(0, text.find('\n'))));
}

// A child that starts a background grandchild, reports its pid, and waits.
constexpr const char* kParentOfSleeper = "sleep 60 & echo $!; wait";

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    ExitStatus want;
    const char* text;
  };
  for (const Case& c : {Case{"exit 0", {0, 0}, "exit code 0"},
                        Case{"exit 3", {3, 0}, "exit code 3"},
                        Case{"exit 255", {255, 0}, "exit code 255"},
                        Case{"kill -TERM $$", {0, SIGTERM}, "signal TERM"},
                        Case{"kill -KILL $$", {0, SIGKILL}, "signal KILL"}}) {
    SCOPED_TRACE(c.script);
    auto p = StartProcess(Shell(c.script));
    ASSERT_TRUE(p) << p.error().Message();
    auto st = p->Wait(base::Context::Background());
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(*st, c.want);
    EXPECT_EQ(ToString(*st), c.text);
    EXPECT_EQ(p->status(), c.want);
    EXPECT_EQ(p->Wait(base::Context::Background()), c.want);  // asking again is harmless
  }
}

TEST(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> args = {"a b", R"("double" 'single')", "$(echo injected)", "*",
                                         "", R"(back\slash;|&>x)", "$HOME"};
  std::vector<std::string> argv = {"printf", "[%s]\\n"};  // found through PATH
  argv.insert(argv.end(), args.begin(), args.end());
  std::string want;
  for (const std::string& a : args) want += "[" + a + "]\n";
  RunResult r = RunToEnd(Captured(argv));
  EXPECT_EQ(r.captured_stdout.data, want);
  EXPECT_TRUE(r.status.success());
}

TEST(ProcessTest, StartFailuresAreErrorsAtStart) {
  testing::TempDir dir;
  testing::WriteFile(dir / "not-executable", "#!/bin/sh\n");
  chmod((dir / "not-executable").c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, {}, "start process: empty argument vector"},
      {{"ombrel-no-such-program", "x"},
       {},
       R"(start process "ombrel-no-such-program": executable file not found in $PATH)"},
      {{"/nonexistent/ombrel-prog"},
       {},
       R"(start process "/nonexistent/ombrel-prog": exec /nonexistent/ombrel-prog: No such file or directory)"},
      {{(dir / "not-executable").string()}, {}, "Permission denied"},
      {{"true"}, "/nonexistent/dir", "change to folder /nonexistent/dir: No such file or directory"},
      {{"true", std::string("nul\0byte", 8)}, {}, "argument contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.working_dir = c.working_dir;
    auto p = StartProcess(spec);
    ASSERT_FALSE(p);
    EXPECT_THAT(p.error().Message(), HasSubstr(c.want));
  }
}

TEST(ProcessTest, AppliesEnvironmentChanges) {
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  const std::string path_line = fmt::format("\nPATH={}\n", path);
  ProcessSpec spec = Captured({"env"});
  // Each variable is then a line that starts with "\n".
  std::string out = "\n" + RunToEnd(spec).captured_stdout.data;
  EXPECT_THAT(out, HasSubstr(path_line));
  EXPECT_THAT(out, Not(HasSubstr("\nOMBREL_T=")));

  spec.env.set = {{"OMBREL_T", "a b=c $(x)"}};
  spec.env.unset = {"PATH"};
  out = "\n" + RunToEnd(spec).captured_stdout.data;
  EXPECT_THAT(out, HasSubstr("\nOMBREL_T=a b=c $(x)\n"));
  EXPECT_THAT(out, Not(HasSubstr("\nPATH=")));

  // A full replacement; the program is still found through our own PATH.
  ProcessSpec bare = Captured({"env"});
  bare.env = {.inherit = false, .unset = {}, .set = {{"ONLY", "1"}}};
  EXPECT_EQ(RunToEnd(bare).captured_stdout.data, "ONLY=1\n");

  bare.env.set = {{"A=B", "1"}};
  auto bad = StartProcess(bare);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("invalid environment variable"));
}

TEST(ProcessTest, RunsInWorkingDirectory) {
  testing::TempDir dir;
  testing::WriteFile(dir / "where.sh", "#!/bin/sh\npwd -P\n");
  chmod((dir / "where.sh").c_str(), 0755);
  ProcessSpec spec = Captured({"./where.sh"});  // relative to the working folder
  spec.working_dir = dir.path();
  EXPECT_EQ(RunToEnd(spec).captured_stdout.data,
            std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, FeedsStdin) {
  const std::string big(3 << 20, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    StdioMode mode;
    std::string input;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"small", {"cat"}, StdioMode::kPipe, "hello\nworld", "hello\nworld"},
      {"empty", {"cat"}, StdioMode::kPipe, "", ""},
      {"null", {"cat"}, StdioMode::kNull, "", ""},
      // Both directions at once, each larger than a pipe buffer.
      {"large both ways", {"cat"}, StdioMode::kPipe, big, big},
      // A child that never reads must not take us down with SIGPIPE.
      {"unread", {"true"}, StdioMode::kPipe, big, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSpec spec = Captured(c.argv);
    spec.stdin_mode = c.mode;
    spec.stdin_data = c.input;
    RunResult r = RunToEnd(spec);
    EXPECT_TRUE(r.status.success()) << ToString(r.status);
    EXPECT_EQ(r.captured_stdout.data.size(), c.want.size());
    EXPECT_TRUE(r.captured_stdout.data == c.want);
  }
}

TEST(ProcessTest, CapturesMoreThanAPipeBufferAndHonoursTheCap) {
  ProcessSpec spec =
      Shell("head -c 1048576 /dev/zero; head -c 2097152 /dev/zero >&2; echo done >&2");
  RunResult r = RunToEnd(spec);
  EXPECT_TRUE(r.status.success());
  EXPECT_EQ(r.captured_stdout.data.size(), 1u << 20);
  EXPECT_EQ(r.captured_stderr.data.size(), (2u << 20) + 5);
  EXPECT_TRUE(r.captured_stderr.data.ends_with("done\n"));
  EXPECT_FALSE(r.captured_stdout.truncated);

  spec.capture_limit = 1000;
  r = RunToEnd(spec);
  EXPECT_TRUE(r.status.success());  // the child was never blocked on a full pipe
  EXPECT_EQ(r.captured_stdout.data.size(), 1000u);
  EXPECT_TRUE(r.captured_stdout.truncated);
  EXPECT_TRUE(r.captured_stderr.truncated);
}

TEST(ProcessTest, DoesNotLeakOurDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // deliberately without O_CLOEXEC
  RunResult r = RunToEnd(
      Shell(fmt::format("test -e /proc/self/fd/{} && echo leaked || echo closed", fds[1])));
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(r.captured_stdout.data, "closed\n");
}

TEST(ProcessTest, TimeOutEndsTheWholeTree) {
  struct Case {
    std::string script;
    std::chrono::milliseconds grace;
    int signal;
  };
  const std::vector<Case> cases = {
      {kParentOfSleeper, 5s, SIGTERM},
      // Everyone ignores SIGTERM, so SIGKILL follows the grace period.
      {std::string("trap '' TERM; ") + kParentOfSleeper, 100ms, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessSpec spec = Shell(c.script);
    spec.kill_grace = c.grace;
    auto start = Clock::now();
    auto r = platform::Run(base::Context::Background(), spec, 500ms);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_LT(Clock::now() - start, kGenerous);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status, (ExitStatus{0, c.signal}));
    ASSERT_THAT(r->captured_stdout.data, HasSubstr("\n"));
    EXPECT_TRUE(EventuallyGone(FirstLineAsPid(r->captured_stdout.data)));
  }
}

TEST(ProcessTest, DestroyingARunningProcessEndsItsTree) {
  auto started = StartProcess(Shell(kParentOfSleeper));
  ASSERT_TRUE(started) << started.error().Message();
  Process p = std::move(*started);
  EXPECT_EQ(started->pid(), -1);
  const pid_t child = p.pid();
  for (auto end = Clock::now() + kGenerous;
       p.captured_stdout().data.find('\n') == std::string::npos && Clock::now() < end;) {
    auto st = p.WaitFor(10ms);  // drains the pipe while waiting
    ASSERT_FALSE(st);
    ASSERT_TRUE(base::Is(st.error(), base::DeadlineExceeded()));
  }
  const pid_t grandchild = FirstLineAsPid(p.captured_stdout().data);
  { Process dying = std::move(p); }
  EXPECT_TRUE(Gone(child));  // reaped, not left as a zombie
  EXPECT_TRUE(EventuallyGone(grandchild));
}

// A parent killed outright runs no clean-up of its own: a child started to end with it is
// ended by the kernel, one started without that is left running.
TEST(ProcessTest, AChildTiedToItsParentEndsWhenTheParentIsKilled) {
  for (bool tied : {true, false}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ::close(fds[0]);
      ProcessSpec spec = Shell("exec sleep 77");
      spec.end_with_parent = tied;
      auto child = StartProcess(spec);
      const pid_t pid = child ? child->pid() : -1;
      [[maybe_unused]] ssize_t n = ::write(fds[1], &pid, sizeof pid);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    ASSERT_GT(child, 0);
    ::kill(parent, SIGKILL);
    int raw;
    ASSERT_EQ(::waitpid(parent, &raw, 0), parent);
    if (tied) {
      EXPECT_TRUE(EventuallyGone(child));
    } else {
      EXPECT_EQ(::kill(child, 0), 0) << "an untied child outlives its parent";
      ::kill(child, SIGKILL);
    }
  }
}

TEST(ProcessTest, KillTreeEndsAProcessThatIsStillRunning) {
  auto p = StartProcess(Shell("exec sleep 60"));
  ASSERT_TRUE(p);
  auto st = p->WaitFor(20ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), base::DeadlineExceeded()));
  EXPECT_EQ(p->KillTree(), (ExitStatus{0, SIGTERM}));
  EXPECT_EQ(p->Kill(), (ExitStatus{0, SIGTERM}));  // already reaped: the recorded status
}

TEST(ProcessTest, CancellationEndsTheWaitPromptly) {
  auto p = StartProcess(Shell("exec sleep 60"));
  ASSERT_TRUE(p);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto start = Clock::now();
  auto st = p->Wait(ctx);
  EXPECT_LT(Clock::now() - start, kGenerous);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), base::ContextCanceled()));
  // Wait leaves the child running; ending it is the caller's choice.
  EXPECT_FALSE(Gone(p->pid()));
  EXPECT_EQ(p->Kill(), (ExitStatus{0, SIGKILL}));

  // Run ends the child itself, also when the context is already done.
  auto r = platform::Run(ctx, Shell("exec sleep 60"), kGenerous);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ContextCanceled()));

  auto [ctx2, cancel2] = base::WithCancel(base::Context::Background());
  std::jthread canceller2([cancel = cancel2] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  start = Clock::now();
  r = platform::Run(ctx2, Shell("exec sleep 60"));
  EXPECT_LT(Clock::now() - start, kGenerous);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ContextCanceled()));
}

}  // namespace
}  // namespace ombrel::platform
