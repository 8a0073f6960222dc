// The release installer of our Linux builds. It is one signed file: the program with its payload
// (everything of the program folder: the application, the updater, their signatures, the speech
// runtime, the vJoy stand-in and the shipped models) appended, read back from the installer's
// own running image, so the bytes whose signature was checked are the bytes it installs. It runs
// the package guard (the payload's updater, copied to a private work folder, as its direct child)
// and changes nothing until the guard has written "updater-ready.json" with status "accepted";
// then, unless it is older than the installed release and no downgrade was asked for, stages
// the payload in a folder beside the prefix's program folder, writes the registration and the
// three desktop entries, swaps the staged folder with the installed one in one step, and last,
// unless silent, starts the finish launch. A failure at any step puts the registration and the
// entries back and leaves the installed folder as it was. A silent run ("/S")
// is the updater's transaction, whose coordinator starts the new application and checks its
// health itself. The work folder is gone again on every way out.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/durable/locations.h"

namespace ombrel::installer {

struct InstallerSettings {
  int image_fd = -1;                   // the installer's own image, which carries the payload
  update::InstallLocations locations;  // the prefix and the state root
  std::filesystem::path work_root;     // where the private work folder is made
  std::string version;                 // DisplayVersion
  bool silent = false;
  bool allow_downgrade = false;        // install over a newer installed release
  std::chrono::milliseconds guard_limit{60000};
  // The environment of the user's copy found before the install (findDesktopCopy), which the
  // finish launch starts the new version in; empty without one.
  std::vector<std::string> desktop_environment;
};

base::Error runInstaller(const InstallerSettings& settings, platform::Registry& registry);

// A user's update (elevated through the prompt, not silent) closes the user's copy of the
// application through the guard. Found before the install (its user and environment), it is
// started again as it was when the install then fails, unless it still runs; it reads the
// failure from the standard error its update gave the installer. A silent run's coordinator
// does this itself.
struct DesktopCopy {
  uid_t uid = 0;
  std::vector<std::string> environment;
};
std::optional<DesktopCopy> findDesktopCopy(const InstallerSettings& settings);
base::Error restartDesktopCopy(const InstallerSettings& settings, const DesktopCopy& copy);

// Started from a sealed in-memory copy (the verified launch of a user's update), the installer
// has no file with its signature beside it, and the package guard and the finish launch prove
// their parent by exactly that. So it copies its own bytes, and the signature its launcher
// handed it on signature_fd, into a new root-only staging folder and runs that copy as its
// child, which they check as any installer; the folder goes when the copy ends. The copy's exit
// code.
base::Result<int> runStagedFromMemory(const InstallerSettings& settings, int signature_fd, char** argv);

// Removes the work folder of a run in progress; for the program's signal handling, which ends
// the process right after.
void removeInstallerWorkFolder();

}  // namespace ombrel::installer
