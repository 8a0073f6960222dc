// The release installer's stand-in for the silent update road, signed by the test with the
// installer role: run by the elevated worker with "/S" from its staging folder, it installs the
// payload of the road's installation (the new application and updater, their signatures and the
// file that tells the fake application how to behave) and the release's DisplayVersion.
#include <filesystem>
#include <iostream>
#include <string>

#include "update/durable_files.h"
#include "update/artifact_identity.h"
#include "update/machine_registry.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace ombrel;
  if (argc != 2 || std::string(argv[1]) != "/S") return 2;
  const fs::path road = OMBREL_ROAD_DIR;
  const update::InstallLocations at{road / "prefix", road / "state", {}};
  // The application folder is new (the transaction moved the old one aside) and everyone's.
  std::error_code ec;
  fs::create_directories(at.prefix / "bin", ec);
  fs::permissions(at.prefix / "bin", fs::perms(0755), ec);
  for (const std::string f : {"ombrel", "ombrel.sig", "ombrel.modes", "ombrel-updater", "ombrel-updater.sig"}) {
    const bool program = f == "ombrel" || f == "ombrel-updater";
    if (base::Error e = update::copyFileAtomic(road / "payload" / f, at.prefix / "bin" / f, program ? 0755 : 0644)) {
      std::cerr << "road installer: " << e.Message() << "\n";
      return 1;
    }
  }
  auto version = update::signedOmbrelFileVersion((at.prefix / "bin" / "ombrel").string());
  if (!version) return 1;
  auto registry = update::machineRegistry(at, true);
  if (base::Error e = registry->WriteString(platform::RegistryHive::kLocalMachine, update::kUninstallKey,
                                            "DisplayVersion", *version)) {
    std::cerr << "road installer: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
