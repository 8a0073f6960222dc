#include "update/release/policy_artifact_checks.h"

#include <string>

namespace ombrel::update {

base::Error PolicyInstalledArtifactChecks::validateInstalledRelease(std::string_view path,
                                                                    std::string_view version) {
  return update::validateInstalledRelease(std::string(path), version, policy_);
}

base::Error PolicyInstalledArtifactChecks::verifyReleaseArtifactSignature(std::string_view path) {
  return update::verifyReleaseArtifactSignature(std::string(path), policy_);
}

base::Error PolicyInstalledArtifactChecks::validateUpdaterExecutableIdentity(std::string_view path) {
  return probe_.validateUpdaterExecutableIdentity(std::string(path));
}

base::Result<std::string> PolicyInstalledArtifactChecks::updaterFileVersion(std::string_view path) {
  return update::updaterFileVersion(std::string(path), policy_);
}

InstalledArtifactChecks& BuildInstalledArtifactChecks() {
  static PolicyInstalledArtifactChecks checks;
  return checks;
}

}  // namespace ombrel::update
