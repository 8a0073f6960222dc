// Other running copies at start-up: what counts as a copy, the decision from the environment or
// the dialog, the dialog's text, and ending the copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/shell/app.h"
#include "app/shell/lifecycle/startup_conflicts.h"
#include "app/shell/gamedetection/window_detector.h"
#include "platform/proc/process_age.h"
#include "platform/shell/single_instance.h"
#include "testing/test_support.h"

extern char** environ;

namespace ombrel::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(StartupConflictsTest, NamesActionsAndChoices) {
  for (const char* copy : {"ombrel", "Ombrel.exe", "ombrel-beta.exe", " OMBREL.EXE "}) {
    EXPECT_TRUE(isOmbrelProcessName(copy)) << copy;
  }
  for (const char* other : {"OmbrelUpdater.exe", "ombrel-1.2-installer.exe", "ombrel-beta", "x.exe"}) {
    EXPECT_FALSE(isOmbrelProcessName(other)) << other;
  }
  auto env = [](std::string v) {
    return [v](std::string_view) -> std::optional<std::string> { return v; };
  };
  EXPECT_EQ(startupConflictActionFromEnv(env("  Cleanup ")), startupConflictAction::endOthers);
  EXPECT_EQ(startupConflictActionFromEnv(env("QUIT")), startupConflictAction::closeThis);
  EXPECT_EQ(startupConflictActionFromEnv(env("maybe")), startupConflictAction::ask);
  EXPECT_EQ(startupConflictActionFromDialogChoice(" Yes "), startupConflictAction::endOthers);
  EXPECT_EQ(startupConflictActionFromDialogChoice(""), startupConflictAction::closeThis);
}

TEST(StartupConflictsTest, SevenCopiesListFiveAndTheRest) {
  std::vector<engine::ProcessInfo> procs;
  for (int i = 1; i <= 7; ++i) procs.push_back({"ombrel", i * 10, ""});
  std::string text = startupConflictMessage(procs);
  EXPECT_THAT(text, HasSubstr("\u2022 ombrel (PID 50)\n\u2022 and 2 more...\n\nChoose Yes"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("PID 60")));
  EXPECT_THAT(text, EndsWith("or No to close this launch."));
}

// The program with this process's environment, the variables given set, as the user uid where
// given (a user without an account is enough).
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& settings = {}, uid_t uid = 0) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      return entry.starts_with(s.substr(0, s.find('=') + 1));
    });
    if (!replaced) env.push_back(*e);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    execle(program.c_str(), program.c_str(), "600", nullptr, envp.data());
    _exit(127);
  }
  return pid;
}

// Copies are the processes named as this program that work on its configuration folder,
// whatever file they were started from: the same executable in this session; with a runtime
// folder of its own (another session, the same files); from another folder (another version).
// Not copies: one with another home, configuration and runtime folder; the same environment as
// another user; a name that merely starts like ours. Only the copies are ended. Every one works
// in folders of the test's own, so that no other program on the machine is taken for a copy.
TEST(StartupConflictsTest, OnlyCopiesOfThisUserAndConfigurationFolderAreFoundAndEnded) {
  ombrel::testing::TempDir dir;
  // Another user must be able to run the copy.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  std::filesystem::create_directories(dir / "old");
  std::filesystem::copy_file("/bin/sleep", dir / "ombrel");
  std::filesystem::copy_file("/bin/sleep", dir / "old" / "ombrel");
  std::filesystem::copy_file("/bin/sleep", dir / "ombrel-beta");
  const std::string home = (dir / "home").string(), other = (dir / "other-home").string();
  const std::vector<std::string> mine = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                         "XDG_RUNTIME_DIR=" + home + "/run"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> env = mine;
    for (std::string& e : extra) {
      std::erase_if(env, [&](const std::string& m) { return m.substr(0, m.find('=')) == e.substr(0, e.find('=')); });
      env.push_back(std::move(e));
    }
    return env;
  };
  std::vector<pid_t> copies, keep;
  copies.push_back(Spawn(dir / "ombrel", mine));
  copies.push_back(Spawn(dir / "ombrel", with({"XDG_RUNTIME_DIR=" + (dir / "run").string()})));
  copies.push_back(Spawn(dir / "old" / "ombrel", mine));
  keep.push_back(Spawn(dir / "ombrel", {"XDG_RUNTIME_DIR=" + other + "/run", "HOME=" + other,
                                        "XDG_CONFIG_HOME=" + other + "/config"}));
  keep.push_back(Spawn(dir / "ombrel-beta", mine));
  const bool root = ::geteuid() == 0;
  if (root) keep.push_back(Spawn(dir / "ombrel", mine, 54321));
  std::sort(copies.begin(), copies.end());
  const platform::EnvLookup myEnv = platform::LookupIn(mine);
  App app{{.windowDetector = std::make_shared<DesktopWindowDetector>("/proc", platform::ScopeOf(::geteuid(), myEnv)),
           // The answer the conflict check reads: end the other copies (finding them reads none).
           .env = [](std::string_view) -> std::optional<std::string> { return "cleanup"; },
           .sharesConfigurationFolder = [config = platform::ScopeOf(::geteuid(), myEnv).config_dir](int64_t pid) {
             return platform::ProcessUsesConfigDir("/proc", pid, ::geteuid(), config);
           },
           // They all started after this test: here they stand for copies started before it.
           .runningBeforeThisLaunch = [](int64_t) { return true; }}};
  // Every one has started once its executable and its environment show in /proc: the exec
  // names the new executable a moment before it lays out the environment, and a copy read in
  // between holds no session.
  auto started = [](pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
    if (ec || exe.filename() == "app_tests") return false;
    std::ifstream environment(proc + "/environ");
    return environment.get() != std::ifstream::traits_type::eof();
  };
  std::vector<pid_t> all = copies;
  all.insert(all.end(), keep.begin(), keep.end());
  ASSERT_TRUE(ombrel::testing::Eventually([&] { return std::all_of(all.begin(), all.end(), started); }));
  auto found = app.findStartupConflictProcesses();
  ASSERT_TRUE(found);
  std::vector<pid_t> pids;
  for (const auto& p : *found) pids.push_back(static_cast<pid_t>(p.PID));
  EXPECT_EQ(pids, copies);

  EXPECT_TRUE(app.resolveStartupConflicts(nullptr));
  int status = 0;
  for (pid_t p : copies) {
    // A copy that was not ended fails the test rather than leaving it waiting.
    const bool ended = ombrel::testing::Eventually([&] { return waitpid(p, &status, WNOHANG) == p; });
    EXPECT_TRUE(ended) << "copy " << p << " still running";
    if (!ended) {
      kill(p, SIGKILL);
      waitpid(p, &status, 0);
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  for (pid_t p : keep) {
    EXPECT_EQ(waitpid(p, &status, WNOHANG), 0);  // still running
    kill(p, SIGKILL);
    waitpid(p, &status, 0);
  }
  if (!root) GTEST_SKIP() << "not root: a copy under another uid was not tried";
}

// Two launches at once: the one holding the lock must not take the other for a running copy.
// Only a process started before this one counts, and not one that holds the configuration
// folder's lock file open (a launch on its way to hand over, however early it started).
TEST(StartupConflictsTest, OnlyCopiesStartedBeforeAndNotHandingOverCount) {
  ombrel::testing::TempDir dir;
  const std::string id = kSingleInstanceID;
  // Every child ends with the test, whatever fails first.
  struct Children {
    std::vector<pid_t> pids;
    ~Children() {
      for (pid_t p : pids) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
  } children;
  // A child that opens the lock file as a launch does when asked, and runs a second thread as a
  // running copy does when asked, then waits to be ended.
  auto child = [&](bool opensLock, bool threaded = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      platform::UniqueFd lock;
      if (opensLock) lock = platform::OpenSingleInstanceLock(dir.path(), id);
      pthread_t second{};
      if (threaded) {
        (void)pthread_create(&second, nullptr, [](void*) -> void* {
          for (;;) ::pause();
        }, nullptr);
      }
      (void)!::write(ready[1], lock || !opensLock ? "y" : "n", 1);
      ::pause();
      _exit(0);
    }
    children.pids.push_back(pid);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
    return pid;
  };
  const pid_t plain = child(false);
  // Start times are in ticks of 10 ms or less.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const pid_t launching = child(true);
  const auto self = platform::ProcessStartTicks(::getpid());
  const auto first = platform::ProcessStartTicks(plain), second = platform::ProcessStartTicks(launching);
  ASSERT_TRUE(self && first && second);
  EXPECT_LE(*self, *first);
  EXPECT_LT(*first, *second);
  EXPECT_FALSE(platform::ProcessStartTicks(999'999'999));
  EXPECT_FALSE(platform::LaunchHandingOver(plain, dir.path(), id));
  EXPECT_TRUE(platform::LaunchHandingOver(launching, dir.path(), id));
  EXPECT_FALSE(platform::LaunchHandingOver(launching, dir.path(), "com.ombrel.other"));

  // The rule for a launch that started 6 s after them (no moment given to the young): a copy
  // runs more than one thread; one thread is a launch still loading or another program under
  // this name, however long it has run; a launch holding the lock file open never counts.
  const pid_t copy = child(false, true);
  const pid_t threadedLaunch = child(true, true);
  const auto copyStart = platform::ProcessStartTicks(copy);
  ASSERT_TRUE(copyStart);
  EXPECT_EQ(platform::ProcessThreads(copy), 2u);
  EXPECT_EQ(platform::ProcessThreads(plain), 1u);
  EXPECT_FALSE(platform::ProcessThreads(999'999'999));
  const uint64_t sixSecondsOn = *copyStart + 6 * static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  EXPECT_TRUE(runningBeforeLaunch(copy, sixSecondsOn, dir.path()));
  EXPECT_FALSE(runningBeforeLaunch(plain, sixSecondsOn, dir.path()));
  EXPECT_FALSE(runningBeforeLaunch(threadedLaunch, sixSecondsOn, dir.path()));
  EXPECT_FALSE(runningBeforeLaunch(copy, *copyStart, dir.path()));
  // A copy that ended counts no more, though its parent has not reaped it yet.
  kill(copy, SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, copy, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(runningBeforeLaunch(copy, sixSecondsOn, dir.path()));

  // The default rule over a listing: the first process of the system started before this test
  // and counts when it runs threads; a process started after it does not.
  const pid_t later = child(false);
  struct Detector final : engine::WindowDetector {
    std::vector<engine::ProcessInfo> procs;
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return {}; }
    base::Result<engine::WindowInfo> GetActiveWindow() override { return {}; }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return procs; }
  };
  auto detector = std::make_shared<Detector>();
  detector->procs = {{"ombrel", 1, ""}, {"ombrel", later, ""}};
  App app{{.windowDetector = detector, .sharesConfigurationFolder = [](int64_t) { return true; }}};
  auto found = app.findStartupConflictProcesses();
  ASSERT_TRUE(found);
  if (platform::ProcessThreads(1).value_or(0) > 1) {
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].PID, 1);
  } else {
    EXPECT_TRUE(found->empty());
  }
}

TEST(StartupConflictsTest, ClosingTheDialogClosesThisLaunch) {
  struct Detector final : engine::WindowDetector {
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return {}; }
    base::Result<engine::WindowInfo> GetActiveWindow() override { return {}; }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
      return std::vector<engine::ProcessInfo>{{"ombrel", 999999, "/proc/self/exe"}};
    }
  };
  int prompts = 0;
  App app{{.windowDetector = std::make_shared<Detector>(),
           .conflictPrompt = [&](platform::ShellContext*, const std::vector<engine::ProcessInfo>& p)
               -> base::Result<startupConflictAction> {
             ++prompts;
             EXPECT_EQ(p.size(), 1u);
             return startupConflictActionFromDialogChoice("");
           },
           .conflictKiller = [](const std::vector<engine::ProcessInfo>&) -> base::Error {
             ADD_FAILURE() << "nothing may be ended";
             return {};
           },
           .env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
           .sharesConfigurationFolder = [](int64_t) { return true; },
           .runningBeforeThisLaunch = [](int64_t) { return true; }}};
  EXPECT_FALSE(app.resolveStartupConflicts(nullptr));
  EXPECT_EQ(prompts, 1);
}

}  // namespace
}  // namespace ombrel::app
