// For benches of the transaction itself, not of release verification: every signed-file check
// refuses, so nothing passes on a check the bench does not make.
#pragma once

#include "update/release/registration_checks.h"

namespace ombrel::update {

class RefuseAllChecks final : public InstalledArtifactChecks {
 public:
  base::Error validateInstalledRelease(std::string_view, std::string_view) override { return Refused(); }
  base::Error verifyReleaseArtifactSignature(std::string_view) override { return Refused(); }
  base::Error validateUpdaterExecutableIdentity(std::string_view) override { return Refused(); }
  base::Result<std::string> updaterFileVersion(std::string_view) override { return base::Fail(Refused()); }

 private:
  static base::Error Refused() { return base::Error::New("release verification is not available"); }
};

inline InstalledArtifactChecks& RefuseAllInstalledArtifactChecks() {
  static RefuseAllChecks refuse;
  return refuse;
}

}  // namespace ombrel::update
