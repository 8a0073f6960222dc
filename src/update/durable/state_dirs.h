// The machine-wide updater state folders: the chain "<state root>/State" that holds the
// transaction journal, the admin-only staging folders under "<state root>/Staging" and the lock
// folder "<state root>/Locks". Each is owned by root with an exact mode and no access-control
// list; a folder that differs is refused, never repaired, and no path may pass through a link.
// The elevated roles create the chain (ensure); unelevated callers only check it (validate).
#pragma once

#include <string>
#include <sys/types.h>

#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "update/durable/locations.h"

namespace ombrel::update {

// What a protected folder must be: owner and group root, exactly this mode, no ACL.
struct DirectorySecurity {
  mode_t mode;
};
// Everyone may read and enter; only root writes.
inline constexpr DirectorySecurity kStateSecurity{0755};
// Only root may even list it.
inline constexpr DirectorySecurity kStagingSecurity{0700};

// The text a folder's security is compared by, e.g. "owner=0 group=0 mode=0755".
std::string directorySecurityText(uid_t owner, gid_t group, mode_t mode, bool has_acl);

struct MachineStateChain {
  std::string state_dir;  // the journal's folder
  std::string base;       // the folder the chain starts below (the state root's parent)
  std::string relative;   // the chain below base, "/"-separated
};
base::Result<MachineStateChain> machineUpdaterStateDirectory(const InstallLocations& at);

base::Result<std::string> ensureMachineUpdaterStateDirectory(const InstallLocations& at);
// Succeeds without looking further when the state folder does not exist.
base::Result<std::string> validateMachineUpdaterStateDirectory(const InstallLocations& at);
// A new, empty "transaction-" + 32 hex folder under the staging root; the caller removes it.
base::Result<std::string> createAdminOnlyInstallerStagingDirectory(
    const InstallLocations& at, base::RandomSource& random = base::SystemRandom());
// The lock folder, made protected (elevated callers) or only checked (others).
base::Result<std::string> ensureUpdateLockDirectory(const InstallLocations& at);
base::Result<std::string> validateUpdateLockDirectory(const InstallLocations& at);

base::Error ensureProtectedDirectory(const std::string& path, DirectorySecurity security);
// 0, or the errno of mkdir (EEXIST for a name that exists).
int createProtectedDirectory(const std::string& path, DirectorySecurity security);
base::Error validateProtectedDirectory(const std::string& path, DirectorySecurity security);
base::Result<std::string> createProtectedRandomDirectory(const std::string& parent,
                                                         std::string_view prefix,
                                                         DirectorySecurity security,
                                                         base::RandomSource& random);

}  // namespace ombrel::update
