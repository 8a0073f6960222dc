// Other running copies at start-up: what counts as a copy, the decision from the environment or
// the dialog, the dialog's text, and ending the copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "app/shell/app.h"
#include "app/shell/startup_conflicts.h"
#include "app/shell/window_detector.h"
#include "testing/test_support.h"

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

pid_t Spawn(const std::filesystem::path& program) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "600", nullptr);
    _exit(127);
  }
  return pid;
}

TEST(StartupConflictsTest, OnlyCopiesOfOurOwnExecutableAreFoundAndEnded) {
  ombrel::testing::TempDir dir;
  // "Our" installed binary and an unrelated program whose name merely starts with "ombrel".
  std::filesystem::copy_file("/bin/sleep", dir / "ombrel");
  std::filesystem::copy_file("/bin/sleep", dir / "ombrel-beta");
  pid_t copy = Spawn(dir / "ombrel");
  pid_t beta = Spawn(dir / "ombrel-beta");
  App app;
  app.windowDetector = std::make_shared<DesktopWindowDetector>();
  app.ownExecutable = (dir / "ombrel").string();
  // Both have started once their executables show in /proc.
  for (int i = 0; i < 200; ++i) {
    auto found = app.findStartupConflictProcesses();
    if (found && !found->empty()) break;
    usleep(10000);
  }
  auto found = app.findStartupConflictProcesses();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].PID, copy);

  app.env = [](std::string_view) -> std::optional<std::string> { return "cleanup"; };
  EXPECT_TRUE(app.resolveStartupConflicts(nullptr));
  int status = 0;
  EXPECT_EQ(waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(waitpid(beta, &status, WNOHANG), 0);  // still running
  kill(beta, SIGKILL);
  waitpid(beta, &status, 0);
}

TEST(StartupConflictsTest, ClosingTheDialogClosesThisLaunch) {
  App app;
  struct Detector final : engine::WindowDetector {
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return {}; }
    base::Result<engine::WindowInfo> GetActiveWindow() override { return {}; }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
      return std::vector<engine::ProcessInfo>{{"ombrel", 999999, "/proc/self/exe"}};
    }
  };
  app.windowDetector = std::make_shared<Detector>();
  app.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  int prompts = 0;
  app.conflictPrompt = [&](platform::ShellContext*, const std::vector<engine::ProcessInfo>& p)
      -> base::Result<startupConflictAction> {
    ++prompts;
    EXPECT_EQ(p.size(), 1u);
    return startupConflictActionFromDialogChoice("");
  };
  app.conflictKiller = [](const std::vector<engine::ProcessInfo>&) -> base::Error {
    ADD_FAILURE() << "nothing may be ended";
    return {};
  };
  EXPECT_FALSE(app.resolveStartupConflicts(nullptr));
  EXPECT_EQ(prompts, 1);
}

}  // namespace
}  // namespace ombrel::app
