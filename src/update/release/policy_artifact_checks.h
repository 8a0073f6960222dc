// The installed registration checks' signed-file checks over the release signature policy: the
// same gates the launcher checks use, so an installation passes only with the maker's files.
#pragma once

#include <chrono>

#include "update/release/artifact_identity.h"
#include "update/release/registration_checks.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

class PolicyInstalledArtifactChecks final : public InstalledArtifactChecks {
 public:
  explicit PolicyInstalledArtifactChecks(
      const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy(),
      std::chrono::milliseconds probe_limit = UpdaterIdentityProbe::kDefaultLimit)
      : policy_(policy), probe_(policy, probe_limit) {}
  base::Error validateInstalledRelease(std::string_view path, std::string_view version) override;
  base::Error verifyReleaseArtifactSignature(std::string_view path) override;
  base::Error validateUpdaterExecutableIdentity(std::string_view path) override;
  base::Result<std::string> updaterFileVersion(std::string_view path) override;

 private:
  ReleaseSignaturePolicy policy_;
  UpdaterIdentityProbe probe_;
};

// The checks with the build's own settings.
InstalledArtifactChecks& BuildInstalledArtifactChecks();

}  // namespace ombrel::update
