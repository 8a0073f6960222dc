// Starting a program whose life this process does not manage through platform::Process: a
// child that its caller reaps itself (an elevation prompt it waits on, an application it
// restarts), or a detached grandchild that is no child of ours at all (an application started
// for another user). Every program starts as a fresh one: default signal dispositions and an
// empty signal mask, whatever this process ignores or blocks, and no descriptor beyond the ones
// it is given. Both starters fork and turn their child into the program one way (child_exec.h).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

// The user a program runs as: real, effective and saved ids all set, the groups replaced.
struct ProgramUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups (empty: none)
};
// The user's ids and groups as the account database knows them; a uid it does not know gets
// the gid of the same number and no supplementary groups.
ProgramUser ProgramUserFor(uid_t uid);

struct ProgramSpawn {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment
  std::string working_dir;        // empty: ours
  // (descriptor here, number in the program); 0, 1 and 2 are ours unless given or null_stdio.
  std::vector<std::pair<int, int>> fds;
  bool null_stdio = false;   // 0, 1 and 2 on /dev/null, before fds are placed
  bool new_session = false;  // a session (and process group) of its own
  std::optional<ProgramUser> user;
};

// Between fork and exec: default dispositions for every signal and an empty mask, as a fresh
// program has (async-signal-safe). For a child that must wait before its exec.
void ResetSignalsBeforeExec();

// Started as a child of ours; the caller reaps it. A failure up to and including exec is
// reported here.
base::Result<pid_t> SpawnProgram(const ProgramSpawn& spec);
// Started as a grandchild whose parent has already ended: nothing of ours waits for it, and it
// leads a session of its own. A failure up to and including exec is reported here.
base::Error SpawnDetachedProgram(const ProgramSpawn& spec);

}  // namespace ombrel::platform
