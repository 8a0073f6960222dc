// The program the elevation prompt names for an update (installed as libexec/ombrel-installer):
// it runs as root for whichever local user asked, so it starts nothing but a signed Ombrel
// Installer. The installer and its signature come on standard input as one bundle; the
// installer is started from this program's own sealed copy once the maker's signature and the
// installer role are proved on that copy, with the signature on its standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "update/installer/installer_bundle.h"
#include "update/release/signature_policy.h"

extern char** environ;

int main(int argc, char**) {
  using namespace ombrel;
  if (argc != 1) {
    std::cerr << "usage: ombrel-installer < bundle (Ombrel starts this program; it takes no arguments)\n";
    return 2;
  }
  auto verified = update::readVerifiedInstallerBundle(STDIN_FILENO, update::BuildReleaseSignaturePolicy());
  if (!verified) {
    std::cerr << "Ombrel Installer refused: " << verified.error().Message()
              << " (only a signed Ombrel Installer handed over by Ombrel is started)\n";
    return 1;
  }
  if (::dup2(verified->signature.get(), STDIN_FILENO) < 0) {
    std::cerr << "Ombrel Installer refused: hand over the signature: " << std::strerror(errno) << "\n";
    return 1;
  }
  char name[] = "ombrel-installer";
  char* args[] = {name, nullptr};
  ::execveat(verified->image.get(), "", args, environ, AT_EMPTY_PATH);
  std::cerr << "Ombrel Installer refused: start the verified installer: " << std::strerror(errno) << "\n";
  return 1;
}
