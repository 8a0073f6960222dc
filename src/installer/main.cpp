// ombrel-installer [--prefix DIR] [--state-root DIR] [--allow-downgrade] [/S]: installs the payload it carries.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <thread>

#include "base/errors/barrier.h"
#include "installer/installer.h"
#include "update/durable/machine_registry.h"

#ifndef OMBREL_VERSION
#define OMBREL_VERSION "0.0.0"
#endif

namespace {

// Interrupts and terminations are taken by one thread that removes the work folder before the
// process ends with the signal's usual status; the rest of the program never sees them.
void HandleEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ombrel::base::Thread("Installer", [set] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    ombrel::installer::removeInstallerWorkFolder();
    _exit(128 + sig);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace ombrel;
  // A user's install belongs to no terminal and to no program that started it: the console
  // updater that started it ends (once it sees this session), and its terminal may close, while
  // it runs. A silent run stays in its transaction's process group, which ends it whole.
  if (std::none_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "/S"; })) {
    (void)::setsid();
  }
  HandleEndingSignals();
  installer::InstallerSettings s;
  s.locations = update::DefaultInstallLocations();
  s.version = OMBREL_VERSION;
  // The image this process runs from, whichever way it was started (a path, or a sealed copy
  // started from its descriptor): the payload is read from the bytes that were checked.
  const int image = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (image < 0) {
    std::cerr << "Ombrel Installer failed: open installer image: " << std::strerror(errno) << "\n";
    return 1;
  }
  s.image_fd = image;
  const char* tmp = std::getenv("TMPDIR");
  s.work_root = tmp && *tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](fs::path& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "/S") s.silent = true;
    else if (a == "--allow-downgrade") s.allow_downgrade = true;
    else if (a == "--prefix") ok = value(s.locations.prefix);
    else if (a == "--state-root") ok = value(s.locations.state_root);
    else ok = false;
    if (!ok) {
      std::cerr << "usage: ombrel-installer [--prefix DIR] [--state-root DIR] [--allow-downgrade] [/S]\n";
      return 2;
    }
  }
  const bool elevated = geteuid() == 0;
  char image_path[64] = {};
  const ssize_t n = ::readlink("/proc/self/exe", image_path, sizeof image_path - 1);
  if (elevated && n > 0 && std::string_view(image_path, size_t(n)).starts_with("/memfd:")) {
    auto code = installer::runStagedFromMemory(s, STDIN_FILENO, argv);
    if (!code) {
      std::cerr << "Ombrel Installer failed: " << code.error().Message() << "\n";
      return 1;
    }
    return *code;
  }
  if (elevated) {
    if (base::Error e = update::ensureMachineRegistryRoot(s.locations); e) {
      std::cerr << "Ombrel Installer failed: " << e.Message() << "\n";
      return 1;
    }
  }
  auto registry = update::machineRegistry(s.locations, elevated);
  const auto copy = installer::findDesktopCopy(s);
  if (copy) s.desktop_environment = copy->environment;
  if (base::Error e = installer::runInstaller(s, *registry); e) {
    // Said before the user's copy starts again, so that it finds these words.
    std::cerr << "Ombrel Installer failed: " << e.Message() << std::endl;
    if (copy) {
      if (base::Error r = installer::restartDesktopCopy(s, *copy)) {
        std::cerr << "Ombrel Installer: restart Ombrel: " << r.Message() << std::endl;
      }
    }
    return 1;
  }
  return 0;
}
