// The staging repair gate: the one way into the apply role without a launcher. It admits a
// direct run only for the maker's signed staging build repairing a registered staging
// installation (application 0.0.0, the registered updater byte for byte the running helper
// copy), with the installer in our own download folder and every control path canonical.
// The pipeline's environment is checked too, but any process can set it, so it is a filter
// and never a proof: nothing is admitted on the environment alone, and the elevated worker,
// which accepts an elevated staging coordinator, does not read its environment at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/registry/registry.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/roles/trust/process_checks.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

inline constexpr std::string_view kStagingApplicationVersion = "0.0.0";
inline constexpr std::string_view kStagingUpdaterVersionPrefix = "0.0.0-staging.";

// The value of a named environment variable, empty when unset.
using EnvironmentReader = std::function<std::string(std::string_view)>;

struct StagingRepairDeps {
  std::string temp_dir;
  platform::Registry* registry = nullptr;
  InstallLocations locations;
  ReleaseTrust* trust = nullptr;  // signatures and the updater's "--version" answer
  ReleaseSignaturePolicy policy = BuildReleaseSignaturePolicy();
  EnvironmentReader environment;  // the process environment when empty
  std::string source_repository = "halvorn/ombrel-client";
};

base::Error validateStagingNativeRepairBuildContext(std::string_view file_version, const EnvironmentReader& reader,
                                                    std::string_view source_repository = "halvorn/ombrel-client");

// What the signature and the registration prove: a signed staging updater in a direct helper
// folder whose registered installation is the staging one and whose registered updater is
// the same bytes. Reads no environment. Gives the updater's signed file version.
base::Result<std::string> validateStagingRepairRegistration(const std::string& updater_path,
                                                            const StagingRepairDeps& deps);

// The registration proof, the run-time version against the signed one (blank: skipped), then
// the pipeline context.
base::Error validateStagingNativeRepairUpdater(const std::string& updater_path, std::string_view runtime_version,
                                               const StagingRepairDeps& deps);

base::Error validateStagingNativeRepairApply(const std::string& updater_path, std::string_view runtime_version,
                                             const UpdaterCommand& cmd, const StagingRepairDeps& deps);

}  // namespace ombrel::update
