// Which processes belong to the user and the session this program runs in. Another user's
// programs, and this user's programs of another session (another home, another runtime
// folder), are neither "another copy" of this program nor the player's game. A process is in
// scope when it runs as the same user (the owner of its /proc folder, its effective uid) and its
// environment names the same per-user runtime folder as this program's ($XDG_RUNTIME_DIR/ombrel,
// else ombrel-<uid> in its temporary folder: the folder of the single-instance lock and the
// sockets) or the same configuration folder (the user's files). The login session id is not
// compared: the user's own service manager starts programs of the same desktop under a session
// id of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/folders.h"

namespace ombrel::platform {

struct ProcessScope {
  uid_t uid = 0;
  std::string runtime_dir;  // lexically normal
  std::string config_dir;   // lexically normal; empty when relative
};

// The scope of a process of the user uid with the environment env.
ProcessScope ScopeOf(uid_t uid, const EnvLookup& env);
// The scope of a process of the user uid whose environment is the "NAME=value" entries given
// (the first entry of a name holds).
ProcessScope ScopeOfEnvironment(uid_t uid, const std::vector<std::string>& environment);
// This process's scope, from its effective uid and its environment.
ProcessScope OwnProcessScope();

// Whether the process whose folder is pid_name under the open process tree proc_dir is in
// scope. A process whose environment cannot be read (another user's, or one that forbids it)
// is not.
bool ProcessInScope(int proc_dir, const char* pid_name, const ProcessScope& scope);

}  // namespace ombrel::platform
