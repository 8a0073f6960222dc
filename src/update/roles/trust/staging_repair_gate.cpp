#include "update/roles/trust/staging_repair_gate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text/ascii.h"
#include "base/text/encoding.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "platform/unique_fd.h"
#include "update/release/artifact_identity.h"
#include "update/durable/helper_files.h"
#include "update/durable/path_rules.h"
#include "update/release/release_version.h"
#include "update/roles/trust/worker_checks.h"

namespace ombrel::update {
namespace {

using base::Error;


// A version as compared here: trimmed, one leading "v" ignored.
std::string_view VersionText(std::string_view v) {
  v = base::TrimASCIISpace(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

// A positive decimal that reads back as written: no sign, no leading zero, within 64 bits.
bool CanonicalRunNumber(std::string_view s) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() && n > 0 && std::to_string(n) == s;
}

base::Result<std::string> HashFile(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::Failf("open {}: {}", path, std::strerror(errno));
  base::Sha256Hasher hash;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Failf("read {}: {}", path, std::strerror(errno));
    if (got == 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(got)));
  }
  return base::HexEncode(base::DigestBytes(hash.Final()));
}

EnvironmentReader ProcessEnvironment() {
  return [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
}

}  // namespace

Error validateStagingNativeRepairBuildContext(std::string_view file_version, const EnvironmentReader& reader,
                                              std::string_view source_repository) {
  if (!reader) return Error::New("staging repair environment reader is required");
  auto var = [&](std::string_view name) { return std::string(base::TrimASCIISpace(reader(name))); };
  if (var("OMBREL_RUN_STAGING_NATIVE_REPAIR") != "1") return Error::New("staging native repair is disabled");
  if (!base::EqualFoldASCII(var("GITHUB_ACTIONS"), "true") ||
      !base::EqualFoldASCII(var("RUNNER_ENVIRONMENT"), "github-hosted") ||
      var("GITHUB_REPOSITORY") != source_repository || var("GITHUB_EVENT_NAME") != "push" ||
      var("GITHUB_REF") != "refs/heads/develop") {
    return Error::New("staging native repair requires the trusted ombrel-client develop workflow context");
  }
  const std::string run = var("GITHUB_RUN_NUMBER");
  if (!CanonicalRunNumber(run)) {
    return Error::New("staging native repair requires a canonical positive GitHub run number");
  }
  const std::string expected = std::string(kStagingUpdaterVersionPrefix) + run;
  if (VersionText(file_version) != expected) return Error::Format("staging updater version must be {}", expected);
  return Error();
}

base::Result<std::string> validateStagingRepairRegistration(const std::string& updater_path,
                                                            const StagingRepairDeps& deps) {
  if (!deps.trust || !deps.registry) return base::Failf("staging repair checks are not configured");
  if (!isDirectOwnedWorkFile(updater_path, deps.temp_dir, kHelperDirPrefix)) {
    return base::Failf("staging native repair updater is outside a direct updater-owned helper directory");
  }
  TRY(rejectReparsePathComponents(updater_path));
  TRY_WRAP(deps.trust->VerifySignature(updater_path), "validate staging updater signature");
  const std::string version = TRY(updaterFileVersion(updater_path, deps.policy));
  // A release build's version can never take this road, whatever the environment says.
  const std::string_view v = VersionText(version);
  if (!v.starts_with(kStagingUpdaterVersionPrefix) ||
      !CanonicalRunNumber(v.substr(kStagingUpdaterVersionPrefix.size()))) {
    return base::Failf("staging native repair requires a signed staging updater build");
  }
  TRY(deps.trust->VerifyUpdaterIdentity(updater_path));

  const RegisteredInstallPaths reg =
      TRY_WRAP(registeredInstallPathsAt(*deps.registry, kRegistrationKey), "read registered Ombrel installation");
  if (reg.app.empty() || reg.updater.empty()) {
    return base::Failf("staging native repair requires a complete installed Ombrel registration");
  }
  TRY(validateRegisteredApplicationPath(reg.app, deps.locations));
  TRY(validateRegisteredUpdaterPath(reg.updater, deps.locations));
  TRY_WRAP(validateInstalledRelease(reg.app, kStagingApplicationVersion, deps.policy),
           "validate staging application identity");
  TRY_WRAP(deps.trust->VerifySignature(reg.updater), "validate registered staging updater signature");
  TRY(deps.trust->VerifyUpdaterIdentity(reg.updater));
  const std::string helper_hash = TRY_WRAP(HashFile(updater_path), "hash staging updater helper");
  const std::string registered_hash = TRY_WRAP(HashFile(reg.updater), "hash registered staging updater");
  if (helper_hash != registered_hash) return base::Failf("staging updater helper does not match the registered updater");
  return version;
}

Error validateStagingNativeRepairUpdater(const std::string& updater_path, std::string_view runtime_version,
                                         const StagingRepairDeps& deps) {
  const std::string version = TRY(validateStagingRepairRegistration(updater_path, deps));
  if (!base::TrimASCIISpace(runtime_version).empty() && VersionText(runtime_version) != VersionText(version)) {
    return Error::New("staging updater runtime version does not match its signed file identity");
  }
  return validateStagingNativeRepairBuildContext(version, deps.environment ? deps.environment : ProcessEnvironment(),
                                                 deps.source_repository);
}

Error validateStagingNativeRepairApply(const std::string& updater_path, std::string_view runtime_version,
                                       const UpdaterCommand& cmd, const StagingRepairDeps& deps) {
  const ApplyRequest& r = cmd.Apply;
  if (r.ParentPID != 0) return Error::New("staging native repair requires a direct updater invocation");
  TRY(validateStagingNativeRepairUpdater(updater_path, runtime_version, deps));
  if (r.Version != kStagingApplicationVersion) {
    return Error::New("staging native repair must target the staging application version 0.0.0");
  }
  const RegisteredInstallPaths reg =
      TRY_WRAP(registeredInstallPathsAt(*deps.registry, kRegistrationKey), "read registered Ombrel installation");
  if (!samePath(r.AppPath, reg.app)) return Error::New("staging native repair targets another application");

  if (!isDirectOwnedWorkFile(r.InstallerPath, deps.temp_dir, kDownloadDirPrefix)) {
    return Error::New("staging repair installer is outside its direct updater-owned download directory");
  }
  TRY(rejectReparsePathComponents(r.InstallerPath));
  TRY_WRAP(deps.trust->VerifySignature(r.InstallerPath), "validate staging repair installer signature");
  const std::string installer_version = TRY(signedOmbrelInstallerVersion(r.InstallerPath, deps.policy));
  const std::string wanted = TRY(windowsProductVersion(r.Version));
  if (installer_version != wanted) {
    return Error::New("staging repair installer version does not match the requested application version");
  }
  TRY(validatePrivilegedJournalPath(cmd.JournalPath, deps.locations));
  TRY(validateCompletionMarkerPath(r.MarkerPath, deps.locations));
  const std::string ready = PathDir(CleanPath(updater_path)) + "/" + std::string(kHelperReadyName);
  if (!samePath(cmd.ReadyPath, ready)) {
    return Error::New("staging repair readiness path is outside its updater helper directory");
  }
  TRY(rejectReparsePathComponents(PathDir(ready)));
  return Error();
}

}  // namespace ombrel::update
