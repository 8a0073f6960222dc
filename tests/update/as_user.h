// Runs a piece of a test as another user: this machine's tests run as root, so a forked child
// drops to the given uid (and gid) with setresuid to play an unelevated or a different user.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ombrel::update::testing_support {

inline constexpr uid_t kUserUid = 41001;
inline constexpr uid_t kOtherUserUid = 41002;

// The child's exit code (fn's result), or -1 when it did not exit normally.
inline int RunAsUser(uid_t uid, const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(99);
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace ombrel::update::testing_support
