#include "update/installer/installer_launch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "platform/folders/folders.h"
#include "platform/process/program_spawn.h"
#include "base/files/write_all.h"
#include "update/installer/installer_bundle.h"
#include "update/release/artifact_signature.h"
#include "update/release/artifact_identity.h"
#include "update/roles/command_line.h"
#include "update/durable/durable_files.h"
#include "update/durable/locations.h"
#include "update/durable/path_rules.h"
#include "update/release/release_version.h"
#include "update/durable/work_dirs.h"

extern char** environ;

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

Error Errno(std::string_view what) { return Error::Format("{}: {}", what, std::strerror(errno)); }

}  // namespace

namespace {

// A sealed in-memory copy of what in reads from now on, under name (at most 249 bytes).
base::Result<UniqueFd> SealedCopy(int in, const std::string& path, std::string_view name) {
  UniqueFd sealed(static_cast<int>(::syscall(SYS_memfd_create, std::string(name).c_str(), MFD_ALLOW_SEALING)));
  if (!sealed) return base::Fail(Errno("create sealed copy of " + path));
  std::string buf(kCopyBufferSize, '\0');
  for (;;) {
    const ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(Errno("read " + path));
    if (got == 0) break;
    if (int e = base::WriteAll(sealed.get(), {buf.data(), static_cast<size_t>(got)})) {
      errno = e;
      return base::Fail(Errno("copy " + path));
    }
  }
  if (::fcntl(sealed.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return base::Fail(Errno("seal installer copy"));
  }
  return sealed;
}

constexpr off_t kMaxSignatureSize = 1 << 20;

}  // namespace

base::Result<ExecutableLaunchLock> lockExecutableForLaunch(const std::string& path, std::string_view sealed_name) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return base::Fail(Errno("open " + path));
  struct stat st{};
  if (::fstat(in.get(), &st) != 0) return base::Fail(Errno("inspect " + path));
  if (!S_ISREG(st.st_mode)) return base::Failf("{} is not a regular file", path);
  if (static_cast<uint64_t>(st.st_size) > kMaxChecksumFileSize) return base::Failf("{} is too large", path);
  UniqueFd sealed = TRY(SealedCopy(in.get(), path, sealed_name));
  ExecutableLaunchLock lock;
  lock.path = path;
  lock.view = "/proc/self/fd/" + std::to_string(sealed.get());
  lock.sealed = std::move(sealed);
  // Our own artefacts answer for themselves by the signature beside them: it is held with
  // the bytes, so the pair that is checked is the pair that was there at the lock.
  const std::string sig_path = path + std::string(kArtifactSignatureSuffix);
  UniqueFd sig(::open(sig_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!sig && errno != ENOENT) return base::Fail(Errno("open " + sig_path));
  if (sig) {
    if (::fstat(sig.get(), &st) != 0) return base::Fail(Errno("inspect " + sig_path));
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxSignatureSize) {
      return base::Failf("{} is not a small regular file", sig_path);
    }
    lock.sealed_signature = TRY(SealedCopy(sig.get(), sig_path, "ombrel-installer"));
    lock.signature_view = "/proc/self/fd/" + std::to_string(lock.sealed_signature.get());
  }
  return lock;
}

Error validateSupportedInstallerFile(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return base::Wrap(Errno(path), "inspect installer size");
  if (!S_ISREG(st.st_mode)) return Error::New("installer is not a regular file");
  return validateSupportedInstallerSize(st.st_size);
}

Error validateDownloadedInstallerPlatform(const std::string& path, std::string_view version,
                                          const ReleaseSignaturePolicy& policy) {
  const std::string got = TRY_WRAP(signedOmbrelInstallerVersion(path, policy), "reject invalid Ombrel Installer identity");
  const std::string want = TRY_WRAP(windowsProductVersion(version), "validate expected Ombrel Installer version");
  if (got != want) {
    return Error::Format("Ombrel Installer version {} does not match expected version {}", base::Quote(got),
                         base::Quote(version));
  }
  return Error();
}

Error validateDownloadedInstaller(const ExecutableLaunchLock& lock, std::string_view version,
                                  std::string_view checksum, int64_t size, const ReleaseSignaturePolicy& policy) {
  TRY(validateAbsolutePath("downloaded installer path", lock.path));
  const PathRules& rules = HostPathRules();
  if (!rules.installer_ext.empty() &&
      base::ToLowerASCII(base::TrimASCIISpace(PathExt(lock.path, rules))) != rules.installer_ext) {
    return Error::Format("downloaded installer must be an {} file", rules.installer_ext);
  }
  if (auto v = parseVersion(version); !v) return base::Wrap(v.error(), "validate downloaded installer version");
  TRY_WRAP(validateSupportedInstallerSize(size), "validate downloaded installer expected size");
  const std::string sum = base::ToLowerASCII(base::TrimASCIISpace(checksum));
  if (sum.size() != 64) return Error::Format("downloaded installer checksum must contain {} hexadecimal characters", 64);
  if (!base::IsHex(sum)) return Error::New("validate downloaded installer checksum: invalid hexadecimal digits");
  // From here on every check reads the sealed copy: the bytes that will start.
  TRY_WRAP(validateSupportedInstallerFile(lock.view), "reject unsupported downloaded installer");
  struct stat st{};
  if (::fstat(lock.sealed.get(), &st) != 0) return base::Wrap(Errno("fstat"), "inspect downloaded installer size");
  if (st.st_size != size) {
    return Error::Format("downloaded installer size {} does not match expected size {}", st.st_size, size);
  }
  TRY_WRAP(VerifyFileSHA256(lock.view, sum), "reject changed downloaded installer");
  ReleaseSignaturePolicy sealed_policy = policy;
  if (!lock.signature_view.empty()) sealed_policy.detached_signature = lock.signature_view;
  TRY_WRAP(verifyReleaseArtifactSignature(lock.view, sealed_policy), "reject untrusted downloaded installer");
  return validateDownloadedInstallerPlatform(lock.view, version, sealed_policy);
}

namespace {

// The program installed for the elevation prompt to name, when it is root's and in a folder only
// root changes (anything else there could be swapped for another program under the prompt).
bool InstallerGateInstalled(const std::filesystem::path& gate) {
  struct stat st {}, dir {};
  if (::lstat(gate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  return ::stat(gate.parent_path().c_str(), &dir) == 0 && dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

base::Result<ElevatedInstaller> startElevatedInstaller(const ExecutableLaunchLock& lock, int stderr_fd) {
  if (lock.path.find('\0') != std::string::npos) return base::Failf("installer path contains a NUL character");
  ElevatedInstaller started;
  started.prompted = ::geteuid() != 0;
  platform::ProgramSpawn spec;
  spec.working_dir = PathDir(lock.path);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) spec.env.emplace_back(*e);
  // The sealed copy as the first descriptor past the standard three: exec opens it by that
  // name, so what runs is what was checked (the elevation prompt marks it close-on-exec, which
  // for a compiled program takes effect only once its image is loaded).
  spec.fds.emplace_back(lock.sealed.get(), kInstallerImageFd);
  // Our own installer, run from the sealed copy, has no signature beside its image: it gets the
  // sealed signature on standard input, the one descriptor beyond the output that pkexec passes.
  if (lock.sealed_signature) spec.fds.emplace_back(lock.sealed_signature.get(), STDIN_FILENO);
  if (stderr_fd >= 0) spec.fds.emplace_back(stderr_fd, STDERR_FILENO);
  const std::string image = "/proc/self/fd/" + std::to_string(kInstallerImageFd);
  std::string prompted_image = image;
  // Through the installed program the prompt names, the image travels with its signature on
  // standard input, which that program checks as root before it starts anything.
  UniqueFd bundle;
  const std::filesystem::path gate = ElevatedInstallerLink(DefaultInstallLocations());
  if (started.prompted && lock.sealed_signature && InstallerGateInstalled(gate)) {
    bundle = TRY_WRAP(makeInstallerBundle(lock.sealed.get(), lock.sealed_signature.get()), "hand over installer");
    std::erase_if(spec.fds, [](const auto& fd) { return fd.second == STDIN_FILENO; });
    spec.fds.emplace_back(bundle.get(), STDIN_FILENO);
    prompted_image = gate.string();
  }
  // Started as our own child, never detached: pkexec serves only a caller that is still its
  // parent, and this process waits to hear how the prompt ended.
  spec.argv = started.prompted ? std::vector<std::string>{std::string(ElevationProgram()), prompted_image}
                               : std::vector<std::string>{image};
  started.pid = TRY_WRAP(platform::SpawnProgram(spec), started.prompted ? "pkexec" : "exec");
  return started;
}

Error elevatedInstallerEnded(const ElevatedInstaller& installer, int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return Error::Format("Ombrel Installer ended by signal {}", strsignal(WTERMSIG(wait_status)));
  }
  const int code = WEXITSTATUS(wait_status);
  if (installer.prompted && code == 126) return Error::New("the elevation was declined (pkexec exit code 126)");
  if (installer.prompted && code == 127) return Error::New("the elevation was refused (pkexec exit code 127)");
  if (code == 0) return Error::New("Ombrel Installer ended before it took over the installation");
  return Error::Format("Ombrel Installer failed with exit code {}", code);
}

namespace {

// A process's session id as /proc shows it to any user, even for a set-user-id program; -1 when
// it cannot be read.
long SessionOf(pid_t pid) {
  std::string stat;
  {
    UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char buf[512];
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
    if (n > 0) stat.assign(buf, size_t(n));
  }
  // After the name: state, parent, process group, session.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  long ppid = 0, pgrp = 0, session = -1;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) return -1;
  return session;
}

}  // namespace

bool elevatedInstallerRunning(const ElevatedInstaller& installer) {
  // Our installer leads a session of its own as its first step, which neither the prompt nor
  // anything before the installer does: from then on the starter and its terminal may go.
  return SessionOf(installer.pid) == installer.pid;
}

Error watchElevatedInstaller(const ElevatedInstaller& installer, const std::function<bool()>& took_over,
                             std::chrono::milliseconds poll) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(installer.pid, &status, WNOHANG);
    if (r == installer.pid) return elevatedInstallerEnded(installer, status);
    if (r < 0 && errno != EINTR) return Errno("wait for Ombrel Installer");
    if (r == 0 && took_over()) return Error();
    std::this_thread::sleep_for(poll);
  }
}

Error launchDirectInstaller(const ExecutableLaunchLock& lock) {
  const ElevatedInstaller installer = TRY(startElevatedInstaller(lock));
  // Once the installer runs, its words reach the same terminal; this caller may end.
  return watchElevatedInstaller(installer, [&] { return elevatedInstallerRunning(installer); });
}

Error LaunchVerifiedInstaller(const std::string& path, std::string_view version, std::string_view checksum,
                              int64_t size, const ReleaseSignaturePolicy& policy, const InstallerStarter& start) {
  auto lock = lockExecutableForLaunch(path);
  if (!lock) return base::Wrap(lock.error(), "lock downloaded installer for launch");
  TRY(validateDownloadedInstaller(*lock, version, checksum, size, policy));
  (void)CleanupStaleUpdaterWorkDirs(platform::TempDir(), std::chrono::system_clock::now());
  TRY_WRAP(start(*lock), "start signed Ombrel Installer");
  return Error();
}

}  // namespace ombrel::update
