// ombrel-sign-artifact FILE ROLE VERSION CERT KEY: writes FILE.sig, the detached signature of a
// release artefact (a build step).
#include <iostream>

#include "update/artifact_signature.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: ombrel-sign-artifact FILE ROLE VERSION CERT KEY\n";
    return 2;
  }
  const ombrel::base::Error e = ombrel::update::signReleaseArtifact(argv[1], {argv[2], argv[3]}, argv[4], argv[5]);
  if (e) {
    std::cerr << "sign " << argv[1] << ": " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
