// ombrel-sign-artifact FILE ROLE VERSION CERT KEY: writes FILE.sig, the detached signature of a
// release artefact (a build step).
#include <iostream>

#include "update/release/artifact_identity.h"
#include "update/release/artifact_signature.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ombrel-sign-artifact FILE ROLE VERSION CERT KEY\n";
    return 2;
  }
  auto identity = ombrel::update::releaseArtifactIdentityFor(argv[2], argv[3]);
  if (!identity) {
    std::cerr << "sign " << argv[1] << ": " << identity.error().Message() << "\n";
    return 1;
  }
  const ombrel::base::Error e = ombrel::update::signReleaseArtifact(argv[1], *identity, argv[4], argv[5]);
  if (e) {
    std::cerr << "sign " << argv[1] << ": " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
