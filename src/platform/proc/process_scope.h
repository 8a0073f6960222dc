// Which processes belong to the user and the session this program runs in. Another user's
// programs are never this program's copies nor the player's games. A process of the same user
// (the owner of its /proc folder, its effective uid) is in scope when it belongs to the same
// login session (its audit session id, where the system sets one; a sandboxed launcher keeps
// it whatever folders it names for its games), or when its environment names the same per-user
// runtime folder ($XDG_RUNTIME_DIR/ombrel, else ombrel-<uid> in its temporary folder: the
// folder of the sockets) or the same configuration folder (the user's files). The user's own
// service manager starts programs of the same desktop under a session id of its own: those
// the folders still find.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders/folders.h"

namespace ombrel::platform {

struct ProcessScope {
  uid_t uid = 0;
  std::string runtime_dir;  // lexically normal
  std::string config_dir;   // lexically normal; empty when relative
  // The audit login session; unset where the system keeps none, and for a scope built from an
  // environment alone.
  std::optional<uint32_t> session;
};

// The scope of a process of the user uid with the environment env.
ProcessScope ScopeOf(uid_t uid, const EnvLookup& env);
// The scope of a process of the user uid whose environment is the "NAME=value" entries given
// (the first entry of a name holds).
ProcessScope ScopeOfEnvironment(uid_t uid, const std::vector<std::string>& environment);
// This process's scope, from its effective uid and its environment.
ProcessScope OwnProcessScope();
// OwnProcessScope with this process's login session: the scope of the player's games.
ProcessScope PlayerProcessScope(const std::string& proc_root = "/proc");
// The login session of a process from its "sessionid" file; unset when the file is missing or
// holds the "no session" value.
std::optional<uint32_t> ProcessSession(int proc_dir, const char* pid_name);

// Whether the process whose folder is pid_name under the open process tree proc_dir is in
// scope. A process whose environment cannot be read (another user's, or one that forbids it)
// is not.
bool ProcessInScope(int proc_dir, const char* pid_name, const ProcessScope& scope);
// Whether the process's environment reads as nothing at all: so for a moment in the middle of an
// exec (the new program's link and command line are there before its environment is), so no
// verdict on its scope holds yet. False when it cannot be read.
bool ProcessEnvironmentReadsEmpty(int proc_dir, const char* pid_name);
// Whether the process pid of the user uid names the configuration folder config_dir (lexically
// normal, absolute) in its environment.
bool ProcessUsesConfigDir(const std::string& proc_root, int64_t pid, uid_t uid, const std::string& config_dir);

}  // namespace ombrel::platform
