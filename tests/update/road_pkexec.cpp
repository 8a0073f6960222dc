// The elevation prompt's stand-ins for the silent update road, installed set-user-id root by the
// test. The default one runs its arguments with the effective uid 0 while the real uid stays the
// user's, as this machine's convention plays "elevated, same user" (the group becomes root's).
// Built with OMBREL_ROAD_PKEXEC_AS_ROOT it behaves as pkexec does once it has its authorisation:
// real, effective and saved uid and gid 0, every descriptor above the standard three closed on
// exec, a minimal environment with PKEXEC_UID naming the caller, root's home as the working
// folder, and the program run in this same process.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || geteuid() != 0) {
    std::fprintf(stderr, "road pkexec: not elevated\n");
    return 127;
  }
#ifdef OMBREL_ROAD_PKEXEC_AS_ROOT
  const uid_t caller = getuid();
  if (argv[1][0] != '/') return 127;
  for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) return 127;
  const char* keep[] = {"LANG", "TERM"};
  std::string kept[2];
  for (int i = 0; i < 2; ++i) {
    if (const char* v = std::getenv(keep[i])) kept[i] = v;
  }
  clearenv();
  for (int i = 0; i < 2; ++i) {
    if (!kept[i].empty()) setenv(keep[i], kept[i].c_str(), 1);
  }
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  setenv("HOME", "/root", 1);
  setenv("USER", "root", 1);
  setenv("LOGNAME", "root", 1);
  setenv("SHELL", "/bin/sh", 1);
  setenv("PKEXEC_UID", std::to_string(caller).c_str(), 1);
  if (chdir("/root") != 0 && chdir("/") != 0) return 127;
#else
  // Root's group too, as what the elevated worker creates is root's.
  if (setresgid(-1, 0, 0) != 0) return 127;
#endif
  execv(argv[1], argv + 1);
  std::perror("road pkexec");
  return 127;
}
