// What a release file is, beyond who signed it: its signed role, for an installer package the
// NSIS uninstall flag, and its version resource (company, product, description, original file
// name, product version), checked together; the installed version; and an updater's version
// as it reports it when run. The readers here do not verify the signature: every caller runs
// verifyReleaseArtifactSignature on the same file in the same check.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/release/artifact_signature.h"
#include "update/release/signature_policy.h"
#include "update/release/version_resource.h"

namespace ombrel::update {

inline constexpr std::string_view kApplicationRole = "Ombrel Application";
inline constexpr std::string_view kInstallerRole = "Ombrel Installer";
inline constexpr std::string_view kUninstallerRole = "Ombrel Uninstaller";
inline constexpr std::string_view kUpdaterRole = "Ombrel Updater";
inline constexpr std::string_view kInstallerOriginalFilename = "ombrel-windows-amd64-installer.exe";
inline constexpr std::string_view kUpdaterOriginalFilename = "OmbrelUpdater.exe";
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halvorn LtdOmbrel";

// The maker's company name, a build setting put both into our release files and into the check.
std::string_view makerCompanyName();

// The version-resource strings our build signs into an artefact of the given role.
base::Result<SignedArtifactIdentity> releaseArtifactIdentityFor(std::string_view role,
                                                                std::string_view version);

// The file's version resource: RT_VERSION of a PE file, else our artefact's signed attributes.
base::Result<VersionResource> readReleaseVersionResource(const std::string& path,
                                                         const ReleaseSignaturePolicy& policy);

base::Error requireSignedOmbrelArtifactRole(const std::string& path, std::string_view role,
                                            const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Result<std::string> signedOmbrelResourceVersion(const std::string& path, std::string_view description,
                                                      std::string_view original_filename,
                                                      const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Result<std::string> signedOmbrelFileVersion(const std::string& path,
                                                  const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Result<std::string> signedOmbrelInstallerVersion(const std::string& path,
                                                       const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Result<std::string> signedOmbrelUninstallerVersion(const std::string& path,
                                                         const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Result<std::string> updaterFileVersion(const std::string& path,
                                             const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

// The signed application's version, else the uninstall key's DisplayVersion.
base::Result<std::string> installedOmbrelVersion(const std::string& app_path, platform::Registry& registry,
                                                 const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
base::Error validateInstalledRelease(const std::string& app_path, std::string_view expected,
                                     const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

base::Error matchUpdaterRuntimeIdentity(std::string_view file_version, std::string_view reported);
base::Error validateRunningUpdaterIdentity(const std::string& self_path, std::string_view build_version,
                                           const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

// Runs an updater executable with "--version" and checks its answer against its file version;
// the child is killed when it has not answered within the limit.
class UpdaterIdentityProbe {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{5000};
  explicit UpdaterIdentityProbe(const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy(),
                                std::chrono::milliseconds limit = kDefaultLimit)
      : policy_(policy), limit_(limit) {}
  base::Error validateUpdaterExecutableIdentity(const std::string& path) const;

 private:
  ReleaseSignaturePolicy policy_;
  std::chrono::milliseconds limit_;
};

}  // namespace ombrel::update
