// The elevation prompt's stand-ins for the silent update road, installed set-user-id root by the
// test. The default one runs its arguments with the effective uid 0 while the real uid stays the
// user's, as this machine's convention plays "elevated, same user" (the group becomes root's).
// Built with OMBREL_ROAD_PKEXEC_AS_ROOT it behaves as pkexec does once it has its authorisation:
// real, effective and saved uid and gid 0, every descriptor above the standard three closed on
// exec, a minimal environment with PKEXEC_UID naming the caller, root's home as the working
// folder, and the program run in this same process.
//
// Both ask as pkexec does first: a caller whose parent is PID 1 is refused ("Refusing to render
// service to dead parents.", exit 127); the authority answers for the parent as it was when the
// prompt opened, so a parent that is no longer that process (it ended while the prompt was
// open) is refused too. "<itself>.answer" holds the user's answer and, after it, how long the
// prompt stays open in milliseconds: "allow" (also when there is no file), "decline" (the
// dialog dismissed: exit 126) or "refuse" (not authorised: exit 127).
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A process's start time (field 22 of its stat), which tells a process from a later one with
// the same id.
std::string StartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  size_t at = close + 2;
  for (int field = 3; field < 22 && at != std::string::npos; ++field) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  return stat.substr(at, stat.find(' ', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || geteuid() != 0) {
    std::fprintf(stderr, "road pkexec: not elevated\n");
    return 127;
  }
  const pid_t parent = getppid();
  if (parent == 1) {
    std::fprintf(stderr, "Refusing to render service to dead parents.\n");
    return 127;
  }
  const std::string parent_started = StartTime(parent);
  std::string answer = "allow";
  long open_ms = 0;
  {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::ifstream in(n > 0 ? std::string(self, size_t(n)) + ".answer" : std::string());
    in >> answer >> open_ms;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(open_ms));
  if (getppid() != parent || StartTime(parent) != parent_started) {
    std::fprintf(stderr, "Error checking for authorization org.freedesktop.policykit.exec: the subject process %d is gone\n",
                 int(parent));
    return 127;
  }
  if (answer == "decline") {
    std::fprintf(stderr, "Error executing command as another user: Request dismissed\n");
    return 126;
  }
  if (answer != "allow") {
    std::fprintf(stderr, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n");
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
