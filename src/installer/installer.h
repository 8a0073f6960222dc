// The release installer of our Linux builds: it runs the package guard (a copy of its payload's
// updater, its direct child, in a private work folder) and changes nothing until the guard has
// written "updater-ready.json" with status "accepted"; then copies its payload into the prefix,
// writes the registration and the desktop entry, and last starts the finish launch.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "platform/registry/registry.h"
#include "update/locations.h"

namespace ombrel::installer {

struct InstallerSettings {
  std::filesystem::path payload;       // holds ombrel, ombrel-updater and their signatures
  update::InstallLocations locations;  // the prefix and the state root
  std::filesystem::path applications;  // where the desktop entry goes
  std::filesystem::path work_root;     // where the guard's private folder is made
  std::string version;                 // DisplayVersion
  std::chrono::milliseconds guard_limit{60000};
};

base::Error runInstaller(const InstallerSettings& settings, platform::Registry& registry);

}  // namespace ombrel::installer
