#include "update/release/artifact_identity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/concurrency/context.h"
#include "base/text/trim.h"
#include "platform/process/process.h"
#include "update/release/authenticode.h"
#include "update/release/release_version.h"

#ifndef OMBREL_MAKER_COMPANY_NAME
#define OMBREL_MAKER_COMPANY_NAME "Halvorn Ltd"
#endif

namespace ombrel::update {
namespace {

using base::Error;

std::string VersionText(std::string_view raw) {
  std::string_view v = base::TrimASCIISpace(raw);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

bool FieldIs(const VersionResource& r, std::string_view name, std::string_view want) {
  auto v = versionResourceField(r, name);
  return v && base::TrimASCIISpace(*v) == want;
}

base::Result<VersionResource> MappedPeVersionResource(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Failf("open {}: {}", path, std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    return base::Failf("not present in this PE image");
  }
  void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return base::Failf("map {}: {}", path, std::strerror(errno));
  auto out = readPeVersionResource(std::string_view(static_cast<const char*>(map), size_t(st.st_size)));
  munmap(map, size_t(st.st_size));
  return out;
}

base::Result<std::string> SignedRole(const std::string& path, const ReleaseSignaturePolicy& policy) {
  if (isPeFile(path)) return authenticodeSignedDescription(path);
  return TRY(verifyReleaseArtifactIdentity(path, policy)).role;
}

}  // namespace

std::string_view makerCompanyName() { return OMBREL_MAKER_COMPANY_NAME; }

base::Result<SignedArtifactIdentity> releaseArtifactIdentityFor(std::string_view role, std::string_view version) {
  SignedArtifactIdentity id{std::string(role), std::string(version), std::string(makerCompanyName()), "Ombrel",
                            std::string(role), std::string(kInstallerOriginalFilename)};
  if (role == kApplicationRole) {
    id.description = "Ombrel";
    id.original_filename = "ombrel";
  } else if (role == kUpdaterRole) {
    id.product = kUpdaterRole;
    id.original_filename = kUpdaterOriginalFilename;
  } else if (role == kInstallerRole || role == kUninstallerRole) {
    // An uninstaller's resource names the installer; only its role and package flag differ.
    id.description = kInstallerRole;
  } else {
    return base::Failf("unknown release artefact role {:?}", std::string(role));
  }
  return id;
}

base::Result<VersionResource> readReleaseVersionResource(const std::string& path,
                                                         const ReleaseSignaturePolicy& policy) {
  if (isPeFile(path)) return MappedPeVersionResource(path);
  const SignedArtifactIdentity id = TRY(verifyReleaseArtifactIdentity(path, policy));
  VersionResource r;
  r.tables[kDefaultVersionTable] = {{"CompanyName", id.company},       {"ProductName", id.product},
                                    {"FileDescription", id.description}, {"OriginalFilename", id.original_filename},
                                    {"ProductVersion", id.version}};
  return r;
}

Error requireSignedOmbrelArtifactRole(const std::string& path, std::string_view role,
                                      const ReleaseSignaturePolicy& policy) {
  if (!TRY(signedReleaseArtifactsRequired(policy))) return Error();
  const std::string found = TRY_WRAP(SignedRole(path, policy), "read Authenticode signed description");
  if (found != role) {
    return Error::Format("signed Ombrel artifact role is {:?}, expected {:?}", found, std::string(role));
  }
  return Error();
}

base::Result<std::string> signedOmbrelResourceVersion(const std::string& path, std::string_view description,
                                                      std::string_view original_filename,
                                                      const ReleaseSignaturePolicy& policy) {
  const VersionResource r = TRY_WRAP(readReleaseVersionResource(path, policy), "read Ombrel version resource");
  if (!FieldIs(r, "CompanyName", makerCompanyName())) return base::Failf("release file has an unexpected company identity");
  if (!FieldIs(r, "ProductName", "Ombrel")) return base::Failf("release file has an unexpected product identity");
  if (!description.empty() && !FieldIs(r, "FileDescription", description)) {
    return base::Failf("release file has an unexpected artifact role");
  }
  if (!original_filename.empty() && !FieldIs(r, "OriginalFilename", original_filename)) {
    return base::Failf("release file has an unexpected original filename");
  }
  const std::string version = VersionText(TRY_WRAP(versionResourceField(r, "ProductVersion"), "read Ombrel product version"));
  TRY_WRAP(parseVersion(version), "validate Ombrel product version");
  return version;
}

base::Result<std::string> signedOmbrelFileVersion(const std::string& path, const ReleaseSignaturePolicy& policy) {
  TRY_WRAP(requireSignedOmbrelArtifactRole(path, kApplicationRole, policy), "validate signed Ombrel application role");
  return signedOmbrelResourceVersion(path, "", "", policy);
}

base::Result<std::string> signedOmbrelInstallerVersion(const std::string& path, const ReleaseSignaturePolicy& policy) {
  TRY_WRAP(requireSignedOmbrelArtifactRole(path, kInstallerRole, policy), "validate signed Ombrel installer role");
  // Our own artefacts carry the package role in their signed role; only an NSIS package has a header.
  if (isPeFile(path)) TRY_WRAP(requireNSISArtifactRole(path, nsisArtifactRole::kInstaller), "validate Ombrel installer role");
  return signedOmbrelResourceVersion(path, kInstallerRole, kInstallerOriginalFilename, policy);
}

base::Result<std::string> signedOmbrelUninstallerVersion(const std::string& path,
                                                         const ReleaseSignaturePolicy& policy) {
  TRY_WRAP(requireSignedOmbrelArtifactRole(path, kUninstallerRole, policy), "validate signed Ombrel uninstaller role");
  // Our own artefacts carry the package role in their signed role; only an NSIS package has a header.
  if (isPeFile(path)) TRY_WRAP(requireNSISArtifactRole(path, nsisArtifactRole::kUninstaller), "validate Ombrel uninstaller role");
  return signedOmbrelResourceVersion(path, kInstallerRole, kInstallerOriginalFilename, policy);
}

base::Result<std::string> updaterFileVersion(const std::string& path, const ReleaseSignaturePolicy& policy) {
  TRY_WRAP(requireSignedOmbrelArtifactRole(path, kUpdaterRole, policy), "validate signed Ombrel updater role");
  const VersionResource r = TRY_WRAP(readReleaseVersionResource(path, policy), "read updater version resource");
  if (!FieldIs(r, "CompanyName", makerCompanyName())) return base::Failf("updater file has an unexpected company identity");
  if (!FieldIs(r, "ProductName", kUpdaterRole)) return base::Failf("updater file has an unexpected product identity");
  if (!FieldIs(r, "FileDescription", kUpdaterRole)) return base::Failf("updater file has an unexpected artifact role");
  if (!FieldIs(r, "OriginalFilename", kUpdaterOriginalFilename)) {
    return base::Failf("updater file has an unexpected original filename");
  }
  const std::string version = VersionText(TRY_WRAP(versionResourceField(r, "ProductVersion"), "read updater product version"));
  TRY_WRAP(parseVersion(version), "validate updater product version");
  return version;
}

base::Result<std::string> installedOmbrelVersion(const std::string& app_path, platform::Registry& registry,
                                                 const ReleaseSignaturePolicy& policy) {
  if (!verifyReleaseArtifactSignature(app_path, policy)) {
    if (auto v = signedOmbrelFileVersion(app_path, policy)) return *v;
  }
  auto display = registry.ReadString(platform::RegistryHive::kLocalMachine, kUninstallKey, "DisplayVersion");
  if (!display && base::Is(display.error(), platform::RegistryNotFound())) {
    return base::Fail(base::Wrap(display.error(), "read installed Ombrel version"));
  }
  if (!display) return base::Fail(base::Wrap(display.error(), "read installed Ombrel display version"));
  const std::string version = VersionText(*display);
  TRY_WRAP(parseVersion(version), "validate installed Ombrel display version");
  return version;
}

Error validateInstalledRelease(const std::string& app_path, std::string_view expected,
                               const ReleaseSignaturePolicy& policy) {
  TRY(verifyReleaseArtifactSignature(app_path, policy));
  const std::string installed = TRY(signedOmbrelFileVersion(app_path, policy));
  const std::string want = TRY_WRAP(windowsProductVersion(expected), "validate expected installed Ombrel version");
  if (installed != want) {
    return Error::Format("installed Ombrel version {:?} does not match expected version {:?}", installed,
                         std::string(expected));
  }
  return Error();
}

Error matchUpdaterRuntimeIdentity(std::string_view file_version, std::string_view reported) {
  constexpr std::string_view kPrefix = "Ombrel Updater ";
  const std::string_view text = base::TrimASCIISpace(reported);
  if (!text.starts_with(kPrefix) || text.substr(kPrefix.size()).find(' ') != std::string_view::npos ||
      text.size() == kPrefix.size()) {
    return Error::Format("standalone updater returned an invalid product identity");
  }
  const std::string version(text.substr(kPrefix.size()));
  TRY_WRAP(parseVersion(version), "validate standalone updater version identity");
  if (version != file_version) {
    return Error::Format("standalone updater runtime version {:?} does not match file version {:?}", version,
                         std::string(file_version));
  }
  return Error();
}

Error validateRunningUpdaterIdentity(const std::string& self_path, std::string_view build_version,
                                     const ReleaseSignaturePolicy& policy) {
  const std::string file_version = TRY(updaterFileVersion(self_path, policy));
  return matchUpdaterRuntimeIdentity(file_version, "Ombrel Updater " + std::string(base::TrimASCIISpace(build_version)));
}

Error UpdaterIdentityProbe::validateUpdaterExecutableIdentity(const std::string& path) const {
  const std::string file_version = TRY(updaterFileVersion(path, policy_));
  platform::ProcessSpec spec;
  spec.argv = {path, "--version"};
  spec.working_dir = std::filesystem::path(path).parent_path();
  spec.stdin_mode = platform::StdioMode::kNull;
  spec.stdout_mode = platform::StdioMode::kPipe;
  spec.stderr_mode = platform::StdioMode::kNull;
  spec.capture_limit = 4096;
  spec.kill_grace = std::chrono::milliseconds(0);
  spec.end_group_at_exit = true;
  auto run = platform::Run(base::Context::Background(), spec, limit_);
  if (!run) return base::Wrap(run.error(), "query standalone updater identity");
  if (run->timed_out) {
    return Error::Format("query standalone updater identity: no answer within {} ms", limit_.count());
  }
  if (!run->status.success()) {
    return Error::Format("query standalone updater identity: {}", platform::ToString(run->status));
  }
  return matchUpdaterRuntimeIdentity(file_version, run->captured_stdout.data);
}

}  // namespace ombrel::update
