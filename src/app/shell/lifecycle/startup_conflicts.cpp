#include "app/shell/lifecycle/startup_conflicts.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/shell/app.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "platform/desktop/processes.h"
#include "platform/errno_error.h"
#include "platform/proc/process_age.h"
#include "platform/proc/process_scope.h"
#include "platform/shell/single_instance.h"

namespace ombrel::app {

bool isOmbrelProcessName(std::string_view name) {
  std::string n = base::TrimLower(name);
  if (n == "ombrelupdater.exe" || n.ends_with("-installer.exe")) return false;
  if (n == "ombrel" || n == "ombrel.exe") return true;
  return n.starts_with("ombrel") && n.size() > 6 && n.ends_with(".exe");
}

startupConflictAction startupConflictActionFromEnv(const platform::EnvLookup& env) {
  auto v = env("OMBREL_STARTUP_CONFLICT_ACTION");
  if (!v) return startupConflictAction::ask;
  std::string a = base::TrimLower(*v);
  if (a == "exit" || a == "quit") return startupConflictAction::closeThis;
  if (a == "kill" || a == "cleanup" || a == "autocleanup" || a == "auto-cleanup") {
    return startupConflictAction::endOthers;
  }
  return startupConflictAction::ask;
}

startupConflictAction startupConflictActionFromDialogChoice(std::string_view button) {
  std::string b = base::TrimLower(button);
  return b == "yes" || b == "kill old and continue" ? startupConflictAction::endOthers
                                                    : startupConflictAction::closeThis;
}

std::string startupConflictMessage(const std::vector<engine::ProcessInfo>& processes) {
  std::string out = "Ombrel detected an already running instance:\n\n";
  for (size_t i = 0; i < processes.size() && i < 5; ++i) {
    out += fmt::format("\u2022 {} (PID {})\n", processes[i].Name, processes[i].PID);
  }
  if (processes.size() > 5) out += fmt::format("\u2022 and {} more...\n", processes.size() - 5);
  out += "\nChoose Yes to close the old Ombrel process and continue startup, or No to close "
         "this launch.";
  return out;
}

base::Result<startupConflictAction> defaultStartupConflictPrompt(
    platform::ShellContext* ctx, const std::vector<engine::ProcessInfo>& processes) {
  if (!ctx) return startupConflictAction::closeThis;
  platform::MessageDialogOptions dialog{"question", "Another Ombrel instance is running",
                                        startupConflictMessage(processes), {"No", "Yes"},
                                        "Yes", "No"};
  auto choice = ctx->ShowMessageDialog(dialog);
  if (!choice) return base::Fail(choice.error());
  return startupConflictActionFromDialogChoice(*choice);
}

base::Error killPID(int64_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return {};
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    if (errno == ESRCH) return {};
    return base::Wrap(platform::ErrnoError("SIGTERM", errno), "kill failed");
  }
  auto gone = [pid] {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    // A process that has ended but was not reaped yet is gone too.
    auto p = platform::ReadProcess(pid);
    return !p.has_value() || p->state == 'Z';
  };
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gone()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) {
    return base::Wrap(platform::ErrnoError("SIGKILL", errno), "kill failed");
  }
  return {};
}

base::Error killStartupConflictProcesses(const std::vector<engine::ProcessInfo>& processes) {
  std::vector<base::Error> errs;
  for (const auto& p : processes) {
    if (p.PID <= 0) continue;
    if (auto err = killPID(p.PID)) {
      errs.push_back(base::Wrapf(err, "pid {} ({})", p.PID, p.Name));
    }
  }
  return base::Join(std::move(errs));
}

bool runningBeforeLaunch(int64_t pid, uint64_t launchStartTicks, const std::filesystem::path& configDir) {
  const std::optional<uint64_t> theirs = platform::ProcessStartTicks(pid);
  // One started in the same tick as this one is a launch beside it, which the lock settles.
  if (!theirs || *theirs >= launchStartTicks) return false;
  // One started just before may still be loading, short of opening its lock file: a moment
  // for it to open it (a launch handing over) or to end. An older copy is no launch.
  static const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  const bool young = ticksPerSecond > 0 && launchStartTicks - *theirs < static_cast<uint64_t>(5 * ticksPerSecond);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(young ? 2 : 0);
  for (;;) {
    if (platform::LaunchHandingOver(pid, configDir, kSingleInstanceID)) return false;
    if (!platform::ProcessStillRuns(pid, *theirs)) return false;
    // A running copy runs its services' threads from start-up to its end. With one thread it
    // is a launch still loading, short of its lock file however slow the loading, or ending, or
    // another program under this name.
    if (platform::ProcessThreads(pid).value_or(0) <= 1) return false;
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

base::Result<std::vector<engine::ProcessInfo>> App::findStartupConflictProcesses() {
  if (!parts_.windowDetector) return std::vector<engine::ProcessInfo>{};
  auto all = TRY(parts_.windowDetector->ListProcesses());
  const int64_t self = ::getpid();
  std::function<bool(int64_t)> shares = parts_.sharesConfigurationFolder;
  if (!shares) {
    shares = [uid = ::geteuid(), config = platform::OwnProcessScope().config_dir](int64_t pid) {
      return platform::ProcessUsesConfigDir("/proc", pid, uid, config);
    };
  }
  std::function<bool(int64_t)> before = parts_.runningBeforeThisLaunch;
  if (!before) {
    before = [mine = platform::ProcessStartTicks(self), config = platform::ConfigDir()](int64_t pid) {
      return mine && runningBeforeLaunch(pid, *mine, config);
    };
  }
  std::vector<engine::ProcessInfo> out;
  for (auto& p : all) {
    if (p.PID > 0 && p.PID != self && isOmbrelProcessName(p.Name) && shares(p.PID) && before(p.PID)) {
      out.push_back(std::move(p));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.PID < b.PID;
  });
  return out;
}

bool App::resolveStartupConflicts(platform::ShellContext* ctx) {
  auto processes = findStartupConflictProcesses();
  if (!processes) {
    base::Logf("startup conflict check failed: {}", processes.error().Message());
    return true;
  }
  if (processes->empty()) return true;
  std::string found;
  for (const auto& p : *processes) found += fmt::format("{}{} (PID {})", found.empty() ? "" : ", ", p.Name, p.PID);
  base::Logf("[App] another copy is running: {}", found);
  startupConflictAction action = startupConflictActionFromEnv(parts_.env);
  if (action == startupConflictAction::ask) {
    auto chosen = parts_.conflictPrompt ? parts_.conflictPrompt(ctx, *processes)
                                 : defaultStartupConflictPrompt(ctx, *processes);
    if (!chosen) {
      base::Logf("startup conflict prompt failed: {}", chosen.error().Message());
      if (ctx) ctx->Quit();
      return false;
    }
    action = *chosen;
  }
  if (action == startupConflictAction::endOthers) {
    auto err = parts_.conflictKiller ? parts_.conflictKiller(*processes) : killStartupConflictProcesses(*processes);
    if (!err) return true;
    base::Logf("startup conflict cleanup failed: {}", err.Message());
    if (ctx) {
      (void)ctx->ShowMessageDialog(
          {"warning", "Unable to clean old Ombrel process",
           "Ombrel found an older running instance but could not fully stop it. The app will "
           "now exit so you can close the old process and retry.",
           {"OK"}, "OK", "OK"});
      ctx->Quit();
    }
    return false;
  }
  if (ctx) ctx->Quit();
  return false;
}

}  // namespace ombrel::app
