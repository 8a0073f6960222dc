// ombrel-pack-installer PROGRAM OUT NAME=FILE...: the release installer OUT, the installer
// PROGRAM with the files appended as its payload (a file executable by its owner is installed
// 0755, any other 0644). The result is signed afterwards, like every release artefact.
#include <sys/stat.h>

#include <iostream>

#include "update/installer/installer_payload.h"

int main(int argc, char** argv) {
  using namespace ombrel;
  if (argc < 4) {
    std::cerr << "usage: ombrel-pack-installer PROGRAM OUT NAME=FILE...\n";
    return 2;
  }
  std::vector<update::InstallerPayloadSource> files;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "ombrel-pack-installer: " << arg << " is not NAME=FILE\n";
      return 2;
    }
    update::InstallerPayloadSource f{arg.substr(0, eq), arg.substr(eq + 1), 0644};
    struct stat st{};
    if (::stat(f.path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0) f.mode = 0755;
    files.push_back(std::move(f));
  }
  if (base::Error e = update::packInstallerPayload(argv[1], argv[2], files)) {
    std::cerr << "ombrel-pack-installer: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
