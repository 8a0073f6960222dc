// The per-user folder for sockets and locks between this user's processes:
// "$XDG_RUNTIME_DIR/ombrel", else "ombrel-<uid>" in the temporary folder, unless that is
// already there as anything but a folder of this user's closed to writes by others (another
// user can make it first in a shared temporary folder): then "ombrel/run" in the user's cache
// folder. Either way it is created 0700 and checked to be a real folder owned by this user
// with no access for others, so that no other user can plant or read a socket there.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/errors/error.h"
#include "platform/folders/folders.h"

namespace ombrel::platform {

base::Result<std::filesystem::path> PrivateRuntimeDir(const EnvLookup& env);
// The folder that PrivateRuntimeDir names for the user uid with the environment env, neither
// created nor checked.
std::filesystem::path RuntimeDirPath(const EnvLookup& env, uid_t uid);
base::Result<std::filesystem::path> PrivateRuntimeDir();

}  // namespace ombrel::platform
