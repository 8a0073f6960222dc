#include "update/durable/state_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text/encoding.h"
#include "platform/unique_fd.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {
namespace {

using base::Error;

bool HasAcl(int fd) {
  for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (fgetxattr(fd, name, nullptr, 0) >= 0) return true;
  }
  return false;
}

std::string Join(const std::string& dir, std::string_view name) {
  return CleanPath(dir + "/" + std::string(name));
}

// Each folder of the chain below base, in order.
std::vector<std::string> ChainFolders(const MachineStateChain& chain) {
  std::vector<std::string> out;
  std::string built = chain.base;
  size_t start = 0;
  while (start <= chain.relative.size()) {
    size_t end = chain.relative.find('/', start);
    if (end == std::string::npos) end = chain.relative.size();
    built = Join(built, chain.relative.substr(start, end - start));
    out.push_back(built);
    start = end + 1;
  }
  return out;
}

Error StatFailure(const std::string& path, int err) {
  return Error::Format("inspect updater path {}: {}", path, std::strerror(err));
}

}  // namespace

std::string directorySecurityText(uid_t owner, gid_t group, mode_t mode, bool has_acl) {
  return fmt::format("owner={} group={} mode={:04o}{}", owner, group, mode & 07777,
                     has_acl ? " acl" : "");
}

base::Result<MachineStateChain> machineUpdaterStateDirectory(const InstallLocations& at) {
  MachineStateChain out;
  out.state_dir = PathDir(TransactionJournalPath(at));
  out.base = PathDir(CleanPath(at.state_root.string()));
  const std::string prefix = out.base == "/" ? "/" : out.base + "/";
  if (!IsAbsolutePath(out.state_dir) || !out.state_dir.starts_with(prefix) ||
      out.state_dir.size() <= prefix.size()) {
    return base::Failf("machine updater state directory is outside ProgramData");
  }
  out.relative = out.state_dir.substr(prefix.size());
  return out;
}

base::Result<std::string> ensureMachineUpdaterStateDirectory(const InstallLocations& at) {
  const MachineStateChain chain = TRY(machineUpdaterStateDirectory(at));
  for (const std::string& folder : ChainFolders(chain)) {
    TRY_WRAP(ensureProtectedDirectory(folder, kStateSecurity),
             "secure machine updater state directory");
  }
  TRY(rejectReparsePathComponents(chain.state_dir));
  return chain.state_dir;
}

base::Result<std::string> validateMachineUpdaterStateDirectory(const InstallLocations& at) {
  const MachineStateChain chain = TRY(machineUpdaterStateDirectory(at));
  struct stat st;
  if (lstat(chain.state_dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return chain.state_dir;
    return base::Fail(StatFailure(chain.state_dir, errno));
  }
  for (const std::string& folder : ChainFolders(chain)) {
    TRY_WRAP(validateProtectedDirectory(folder, kStateSecurity),
             "validate machine updater state directory");
  }
  return chain.state_dir;
}

base::Result<std::string> createAdminOnlyInstallerStagingDirectory(const InstallLocations& at,
                                                                   base::RandomSource& random) {
  const std::string state = TRY(ensureMachineUpdaterStateDirectory(at));
  const std::string root = Join(PathDir(state), "Staging");
  TRY_WRAP(ensureProtectedDirectory(root, kStagingSecurity), "secure installer staging root");
  return createProtectedRandomDirectory(root, "transaction-", kStagingSecurity, random);
}

base::Result<std::string> ensureUpdateLockDirectory(const InstallLocations& at) {
  const std::string state = TRY(ensureMachineUpdaterStateDirectory(at));
  const std::string locks = Join(PathDir(state), "Locks");
  TRY_WRAP(ensureProtectedDirectory(locks, kStateSecurity), "secure update lock directory");
  return locks;
}

base::Result<std::string> validateUpdateLockDirectory(const InstallLocations& at) {
  const std::string state = TRY(validateMachineUpdaterStateDirectory(at));
  const std::string locks = Join(PathDir(state), "Locks");
  TRY_WRAP(validateProtectedDirectory(PathDir(state), kStateSecurity),
           "validate update lock directory");
  TRY_WRAP(validateProtectedDirectory(locks, kStateSecurity), "validate update lock directory");
  return locks;
}

base::Error ensureProtectedDirectory(const std::string& path, DirectorySecurity security) {
  TRY(rejectReparsePathComponents(PathDir(path)));
  const int rc = createProtectedDirectory(path, security);
  if (rc != 0 && rc != EEXIST) return Error::Format("mkdir {}: {}", path, std::strerror(rc));
  return validateProtectedDirectory(path, security);
}

int createProtectedDirectory(const std::string& path, DirectorySecurity security) {
  // Made with no access for others, then given its exact owner and mode through a descriptor
  // of the new folder itself; the umask has no say.
  if (mkdir(path.c_str(), 0700) != 0) return errno;
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  if (geteuid() == 0 && fchown(fd.get(), 0, 0) != 0) return errno;
  if (fchmod(fd.get(), security.mode) != 0) return errno;
  return 0;
}

base::Error validateProtectedDirectory(const std::string& path, DirectorySecurity security) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return StatFailure(path, errno);
  if (S_ISLNK(st.st_mode)) return Error::Format("updater path contains a symbolic link: {}", path);
  if (!S_ISDIR(st.st_mode)) return Error::New("updater state path is not a directory");
  TRY(rejectReparsePathComponents(path));
  // The descriptor is of the folder itself, never of a link's target, so what is checked is
  // what was looked at.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ELOOP) return Error::New("updater state directory is a symbolic link");
  if (!fd && errno == EACCES) {
    // An unelevated caller cannot open an admin-only folder; its inode still tells.
    fd.Reset(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return StatFailure(path, errno);
  if (fstat(fd.get(), &st) != 0) return StatFailure(path, errno);
  if (!S_ISDIR(st.st_mode)) return Error::New("updater state directory is not a directory");
  if (st.st_uid != 0) return Error::New("pre-existing updater state directory has an unsafe owner");
  const bool acl = HasAcl(fd.get());
  const std::string got = directorySecurityText(st.st_uid, st.st_gid, st.st_mode, acl);
  if (got != directorySecurityText(0, 0, security.mode, false)) {
    return Error::Format("pre-existing updater state directory has unsafe permissions: got {}", got);
  }
  return Error();
}

base::Result<std::string> createProtectedRandomDirectory(const std::string& parent,
                                                         std::string_view prefix,
                                                         DirectorySecurity security,
                                                         base::RandomSource& random) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto bytes = random.Bytes(16);
    if (!bytes) return base::Fail(base::Wrap(bytes.error(), "create protected directory identifier"));
    const std::string path = Join(parent, std::string(prefix) + base::HexEncode(*bytes));
    const int rc = createProtectedDirectory(path, security);
    if (rc == EEXIST) continue;
    if (rc != 0) {
      return base::Failf("create protected directory: mkdir {}: {}", path, std::strerror(rc));
    }
    if (Error e = validateProtectedDirectory(path, security)) {
      (void)rmdir(path.c_str());
      return base::Fail(base::Wrap(std::move(e), "validate protected directory"));
    }
    return path;
  }
  return base::Failf("could not allocate a protected updater directory");
}

}  // namespace ombrel::update
