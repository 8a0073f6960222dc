// ombrel-installer [--prefix DIR] [--state-root DIR] [--applications DIR] [--payload DIR] [/S]:
// installs the payload beside it (default: the folder "payload" beside the program).
#include <unistd.h>

#include <iostream>

#include "installer/installer.h"
#include "platform/executable_path.h"
#include "platform/folders.h"
#include "update/machine_registry.h"

#ifndef OMBREL_VERSION
#define OMBREL_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace ombrel;
  installer::InstallerSettings s;
  s.locations = update::DefaultInstallLocations();
  s.version = OMBREL_VERSION;
  auto exe = platform::ExecutablePath();
  if (exe) s.payload = fs::path(*exe).parent_path() / "payload";
  const char* tmp = std::getenv("TMPDIR");
  s.work_root = tmp && *tmp ? tmp : "/tmp";
  s.applications = s.locations.prefix / "share" / "applications";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](fs::path& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "/S") continue;
    if (a == "--prefix") ok = value(s.locations.prefix);
    else if (a == "--state-root") ok = value(s.locations.state_root);
    else if (a == "--applications") ok = value(s.applications);
    else if (a == "--payload") ok = value(s.payload);
    else ok = false;
    if (!ok) {
      std::cerr << "usage: ombrel-installer [--prefix DIR] [--state-root DIR] [--applications DIR] [--payload DIR] [/S]\n";
      return 2;
    }
  }
  const bool elevated = geteuid() == 0;
  if (elevated) {
    if (base::Error e = update::ensureMachineRegistryRoot(s.locations); e) {
      std::cerr << "Ombrel Installer failed: " << e.Message() << "\n";
      return 1;
    }
  }
  auto registry = update::machineRegistry(s.locations, elevated);
  if (base::Error e = installer::runInstaller(s, *registry); e) {
    std::cerr << "Ombrel Installer failed: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
