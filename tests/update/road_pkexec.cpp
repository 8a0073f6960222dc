// The elevation prompt's stand-in for the silent update road: installed set-user-id root by the
// test, it runs its arguments with the effective uid 0 while the real uid stays the user's, as
// this machine's convention plays "elevated, same user" (the group becomes root's). The secret
// descriptor passes through.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || geteuid() != 0) {
    std::fprintf(stderr, "road pkexec: not elevated\n");
    return 127;
  }
  // Root's group too, as what the elevated worker creates is root's.
  if (setresgid(-1, 0, 0) != 0) return 127;
  execv(argv[1], argv + 1);
  std::perror("road pkexec");
  return 127;
}
