// Other running copies of the application found at start-up (an older version still running, a
// copy stuck during an update): ended, or this launch closes. OMBREL_STARTUP_CONFLICT_ACTION
// decides without asking; otherwise the user does. Copies are the processes named as this
// program on its configuration folder that were running before this launch: started before
// it, and not a launch on its way to hand over to it. Only they are ended (SIGTERM, then
// SIGKILL after a grace period).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/geometry.h"
#include "platform/folders/folders.h"
#include "platform/shell/shell_context.h"

namespace ombrel::app {

// The single-instance lock's name: one running copy per configuration folder.
inline constexpr const char* kSingleInstanceID = "com.ombrel.app";

enum class startupConflictAction { ask, endOthers, closeThis };

// Whether the process (named as this program, on configDir) is a copy that was running before
// a launch that started at launchStartTicks (/proc's ticks): started before it, running more
// than one thread, and not holding configDir's lock file open (a launch on its way to hand
// over). One started less than 5 s before is given 2 s to open the lock file or end.
bool runningBeforeLaunch(int64_t pid, uint64_t launchStartTicks, const std::filesystem::path& configDir);

using StartupConflictPrompt = std::function<base::Result<startupConflictAction>(
    platform::ShellContext* ctx, const std::vector<engine::ProcessInfo>& processes)>;
using startupConflictKiller =
    std::function<base::Error(const std::vector<engine::ProcessInfo>& processes)>;

bool isOmbrelProcessName(std::string_view name);
startupConflictAction startupConflictActionFromEnv(const platform::EnvLookup& env);
startupConflictAction startupConflictActionFromDialogChoice(std::string_view button);
std::string startupConflictMessage(const std::vector<engine::ProcessInfo>& processes);
base::Result<startupConflictAction> defaultStartupConflictPrompt(
    platform::ShellContext* ctx, const std::vector<engine::ProcessInfo>& processes);
base::Error killStartupConflictProcesses(const std::vector<engine::ProcessInfo>& processes);
// SIGTERM, then SIGKILL when the process is still there after grace.
base::Error killPID(int64_t pid, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace ombrel::app
