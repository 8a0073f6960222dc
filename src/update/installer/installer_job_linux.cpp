// The installer job on Linux. createJob forks a holder process that makes itself a child
// subreaper and then serves a few commands over a socket pair; the installer is the holder's
// child, so every process of its tree remains a descendant of the holder whatever it does.
// The holder runs in a child of a possibly threaded process, so it uses only
// async-signal-safe system calls and static buffers (no allocation, no locks).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/unique_fd.h"
#include "update/installer/installer_job.h"

#include "platform/process/program_spawn.h"

extern char** environ;

namespace ombrel::update {
namespace {

using base::Error;
using platform::UniqueFd;

// Commands of the parent, one datagram each; the holder answers every one.
constexpr char kCmdCreate = 'C';   // program \0 folder \0 arguments \0…: answer 'P' pid or 'F' errno
constexpr char kCmdResume = 'R';   // answer 'O' or 'F' errno
constexpr char kCmdExit = 'E';     // answer 'X' code (kInstallerStillActive while it runs)
constexpr char kCmdKill = 'K';     // answer 'O' at once, then the whole tree is killed
constexpr char kCmdChildren = 'N'; // answer 'N' 1 while the holder has any child, else 0
constexpr size_t kMaxCommand = 65536;

// ---- the holder (async-signal-safe only) ----

char g_command[kMaxCommand + 1];
char* g_argv[1024];

struct HolderState {
  int sock = -1;
  pid_t installer = 0;
  int resume_fd = -1;  // write end of the installer's start pipe
  bool installer_reaped = false;
  int installer_status = 0;
};

void Reply(int sock, char kind, int32_t value) {
  char buf[5];
  buf[0] = kind;
  std::memcpy(buf + 1, &value, sizeof value);
  (void)::send(sock, buf, sizeof buf, MSG_NOSIGNAL);
}

// The parent pid and state of a process from /proc/<pid>/stat; false when it is gone.
bool ReadStat(const char* pid_text, pid_t* ppid, char* state) {
  char path[64] = "/proc/";
  size_t n = 6;
  for (const char* p = pid_text; *p != '\0' && n < 40; ++p) path[n++] = *p;
  std::memcpy(path + n, "/stat", 6);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return false;
  buf[got] = '\0';
  char* close_paren = nullptr;
  for (char* p = buf; *p != '\0'; ++p) {
    if (*p == ')') close_paren = p;
  }
  if (close_paren == nullptr || close_paren[1] != ' ') return false;
  *state = close_paren[2];
  long v = 0;
  const char* p = close_paren + 4;
  while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
  *ppid = static_cast<pid_t>(v);
  return true;
}

void ReapAll(HolderState& h) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    if (pid == h.installer) {
      h.installer_reaped = true;
      h.installer_status = status;
    }
  }
}

// SIGKILL to every living child; a killed child's own children become ours and are killed on
// a later pass. Returns how many were signalled.
int KillChildren() {
  const pid_t self = ::getpid();
  const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int killed = 0;
  char buf[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
      pid_t ppid = 0;
      char state = 0;
      if (!ReadStat(d->d_name, &ppid, &state) || ppid != self || state == 'Z' || state == 'X') continue;
      long pid = 0;
      for (const char* p = d->d_name; *p >= '0' && *p <= '9'; ++p) pid = pid * 10 + (*p - '0');
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
    }
  }
  ::close(dir);
  return killed;
}

void KillTree(HolderState& h) {
  if (h.resume_fd >= 0) {
    ::close(h.resume_fd);  // a suspended installer now exits without starting
    h.resume_fd = -1;
  }
  const struct timespec pause{0, 2000000};
  for (int round = 0; round < 5000; ++round) {
    KillChildren();
    ReapAll(h);
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD) return;
    ::nanosleep(&pause, nullptr);
  }
}

[[noreturn]] void RunInstallerChild(pid_t holder, int start_fd, char* const* argv, const char* dir) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != holder) ::_exit(1);
  char go = 0;
  ssize_t got;
  do {
    got = ::read(start_fd, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(1);  // never resumed: the job was closed or terminated
  if (::chdir(dir) != 0) ::_exit(127);
  // Nothing of the updater's is handed on: no descriptor beyond the standard three, a clean
  // signal mask and default dispositions.
  ::close_range(3, ~0U, 0);
  platform::ResetSignalsBeforeExec();
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

void Create(HolderState& h, size_t len) {
  if (h.installer != 0) return Reply(h.sock, 'F', EBUSY);
  size_t n = 0;
  for (size_t at = 1; at < len && n + 1 < sizeof g_argv / sizeof g_argv[0];) {
    g_argv[n++] = g_command + at;
    while (at < len && g_command[at] != '\0') ++at;
    ++at;
  }
  if (n < 2) return Reply(h.sock, 'F', EINVAL);
  // g_argv[0] the program, g_argv[1] the folder, the arguments after.
  char* dir = g_argv[1];
  for (size_t i = 1; i + 1 < n; ++i) g_argv[i] = g_argv[i + 1];
  g_argv[n - 1] = nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Reply(h.sock, 'F', errno);
  const pid_t holder = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Reply(h.sock, 'F', e);
  }
  if (pid == 0) {
    ::close(fds[1]);
    ::close(h.sock);
    RunInstallerChild(holder, fds[0], g_argv, dir);
  }
  ::close(fds[0]);
  h.installer = pid;
  h.resume_fd = fds[1];
  Reply(h.sock, 'P', pid);
}

[[noreturn]] void RunHolder(int sock) {
  HolderState h;
  h.sock = sock;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (;;) {
    struct pollfd p{sock, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    ReapAll(h);
    if (ready <= 0) continue;
    const ssize_t len = ::recv(sock, g_command, kMaxCommand, 0);
    if (len < 0 && errno == EINTR) continue;
    if (len <= 0) break;  // the job was closed, or its holder's process ended
    g_command[len] = '\0';
    switch (g_command[0]) {
      case kCmdCreate:
        Create(h, static_cast<size_t>(len));
        break;
      case kCmdResume: {
        if (h.resume_fd < 0) {
          Reply(sock, 'F', ESRCH);
          break;
        }
        const char go = 1;
        const bool ok = ::write(h.resume_fd, &go, 1) == 1;
        const int e = errno;
        ::close(h.resume_fd);
        h.resume_fd = -1;
        Reply(sock, ok ? 'O' : 'F', ok ? 0 : e);
        break;
      }
      case kCmdExit: {
        int32_t code = static_cast<int32_t>(kInstallerStillActive);
        if (h.installer_reaped) {
          const int st = h.installer_status;
          code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        Reply(sock, 'X', code);
        break;
      }
      case kCmdChildren: {
        // The kernel's own list: any process of the tree means a child of the holder, alive
        // or just ending.
        ReapAll(h);
        siginfo_t info{};
        const bool none = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
        Reply(sock, 'N', none ? 0 : 1);
        break;
      }
      case kCmdKill:
        Reply(sock, 'O', 0);
        KillTree(h);
        break;
      default:
        Reply(sock, 'F', EINVAL);
    }
  }
  KillTree(h);
  ::_exit(0);
}

// ---- the parent's side ----

Error Errno(std::string_view what, int e) { return Error::Format("{}: {}", what, std::strerror(e)); }

// One holder process and the socket to it. Shut down, the holder kills its tree and exits.
struct Holder {
  pid_t pid = 0;
  UniqueFd sock;
  std::mutex io;  // one command and its answer at a time
  bool ended = false;

  ~Holder() { End(); }
  void End() {
    std::lock_guard lock(io);
    if (ended) return;
    ended = true;
    ::shutdown(sock.get(), SHUT_RDWR);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sock.Reset();
  }

  // One command and its answer; a holder that does not answer within 5 s is an error.
  base::Result<std::pair<char, int32_t>> Ask(char command, const std::string& payload = {}) {
    std::lock_guard lock(io);
    if (ended) return base::Failf("installer job is closed");
    std::string cmd(1, command);
    cmd += payload;
    if (::send(sock.get(), cmd.data(), cmd.size(), MSG_NOSIGNAL) < 0) {
      return base::Fail(Errno("send to installer job", errno));
    }
    struct pollfd p{sock.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return base::Failf("installer job did not answer");
    char buf[5];
    if (::recv(sock.get(), buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) {
      return base::Failf("installer job ended");
    }
    int32_t v = 0;
    std::memcpy(&v, buf + 1, sizeof v);
    return std::pair{buf[0], v};
  }
};

// The holder is made with the process: on this system a process cannot be moved under
// another parent, so "assigning" hands the holder, with the suspended installer in it, to the
// job, whose closing then kills the tree.
base::Result<std::shared_ptr<Holder>> StartHolder() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Fail(Errno("socketpair", errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return base::Fail(Errno("fork installer job holder", e));
  }
  if (pid == 0) {
    // Only the socket stays; the holder must not keep the parent's other descriptors open.
    if (::dup2(fds[1], 3) < 0) ::_exit(1);
    ::close_range(4, ~0U, 0);
    RunHolder(3);
  }
  ::close(fds[1]);
  auto h = std::make_shared<Holder>();
  h->pid = pid;
  h->sock.Reset(fds[0]);
  return h;
}

struct JobRecord {
  std::shared_ptr<Holder> holder;  // set by assignment
};

struct ProcessRecord {
  std::shared_ptr<Holder> holder;
  pid_t pid = 0;
  UniqueFd pidfd;
  bool assigned = false;
};

struct ProcEntry {
  pid_t ppid = 0;
  bool ended = false;  // a zombie: counted as gone, but still a link in the chain
};

// Every process and its parent, from /proc.
std::unordered_map<pid_t, ProcEntry> ProcessParents() {
  std::unordered_map<pid_t, ProcEntry> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    pid_t ppid = 0;
    char state = 0;
    if (!ReadStat(e->d_name, &ppid, &state)) continue;
    out[static_cast<pid_t>(std::atol(e->d_name))] = ProcEntry{ppid, state == 'Z' || state == 'X'};
  }
  ::closedir(d);
  return out;
}

Error CheckStartable(const std::string& program, const std::string& working_dir) {
  struct stat st{};
  if (::stat(program.c_str(), &st) != 0) return Errno(program, errno);
  // Judged by the effective user that will run it: an elevated worker's real user may be the
  // desktop user, who cannot run the root-only staged copy.
  if (!S_ISREG(st.st_mode) || ::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) != 0) {
    return Error::Format("{} is not an executable file", program);
  }
  if (::stat(working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error::Format("working folder {} is not a folder", working_dir);
  }
  return Error();
}

class LinuxInstallerJobAPI final : public installerJobAPI {
 public:
  base::Result<installerHandle> createJob() override {
    std::lock_guard lock(mu_);
    const installerHandle h = next_++;
    jobs_[h] = std::make_shared<JobRecord>();
    return h;
  }

  Error configureKillOnClose(installerHandle job) override {
    // A job here always kills its tree when closed.
    return Job(job) ? Error() : Error::New("invalid job handle");
  }

  base::Result<installerProcessHandles> createSuspendedProcess(const std::string& program,
                                                               const std::string& working_dir,
                                                               const std::vector<std::string>& args) override {
    std::string payload;
    for (const std::string* part : {&program, &working_dir}) {
      if (part->find('\0') != std::string::npos) return base::Failf("argument contains a NUL character");
      payload += *part;
      payload += '\0';
    }
    for (const std::string& a : args) {
      if (a.find('\0') != std::string::npos) return base::Failf("argument contains a NUL character");
      payload += a;
      payload += '\0';
    }
    if (payload.size() + 1 > kMaxCommand || args.size() > 1000) {
      return base::Failf("installer command line is too long");
    }
    // A program that cannot start fails here, before any process exists.
    if (Error e = CheckStartable(program, working_dir)) return base::Fail(e);
    auto holder = StartHolder();
    if (!holder) return base::Fail(holder.error());
    auto answer = (*holder)->Ask(kCmdCreate, payload);
    if (!answer) return base::Fail(answer.error());
    if (answer->first != 'P') return base::Fail(Errno("fork installer", answer->second));
    auto rec = std::make_shared<ProcessRecord>();
    rec->holder = *holder;
    rec->pid = answer->second;
    rec->pidfd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, rec->pid, 0)));
    if (!rec->pidfd) return base::Fail(Errno("open installer process", errno));
    std::lock_guard lock(mu_);
    installerProcessHandles out{next_++, next_++};
    processes_[out.process] = rec;
    threads_[out.thread] = rec;
    return out;
  }

  Error assignProcess(installerHandle job, installerHandle process) override {
    auto j = Job(job);
    auto p = Process(process);
    if (!j || !p) return Error::New("invalid handle");
    std::lock_guard lock(mu_);
    if (j->holder) return Error::New("job already holds an installer");
    j->holder = p->holder;
    p->assigned = true;
    return Error();
  }

  base::Result<uint32_t> activeProcessCount(installerHandle job) override {
    auto j = Job(job);
    if (!j) return base::Failf("invalid job handle");
    if (!j->holder) return 0u;
    auto any = j->holder->Ask(kCmdChildren);
    if (!any) return base::Fail(any.error());
    const pid_t holder = j->holder->pid;
    const auto parents = ProcessParents();
    uint32_t count = 0;
    for (const auto& [pid, entry] : parents) {
      if (entry.ended) continue;
      // Every process of the tree leads up to the holder.
      pid_t at = entry.ppid;
      for (int depth = 0; at > 1 && depth < 4096; ++depth) {
        if (at == holder) {
          ++count;
          break;
        }
        auto it = parents.find(at);
        if (it == parents.end()) break;
        at = it->second.ppid;
      }
    }
    // A process caught between fork and exit may be missing from one reading of /proc.
    return std::max<uint32_t>(count, static_cast<uint32_t>(any->second));
  }

  Error resumeThread(installerHandle thread) override {
    auto p = Thread(thread);
    if (!p) return Error::New("invalid thread handle");
    auto answer = p->holder->Ask(kCmdResume);
    if (!answer) return answer.error();
    return answer->first == 'O' ? Error() : Errno("start installer", answer->second);
  }

  base::Result<bool> waitProcess(installerHandle process, std::chrono::nanoseconds timeout) override {
    auto p = Process(process);
    if (!p) return base::Failf("invalid process handle");
    const uint32_t ms = installerWaitMilliseconds(timeout);
    struct pollfd fd{p->pidfd.get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<uint32_t>(ms, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) return false;
      return base::Fail(Errno("poll", errno));
    }
    return ready > 0;
  }

  base::Result<uint32_t> processExitCode(installerHandle process) override {
    auto p = Process(process);
    if (!p) return base::Failf("invalid process handle");
    // The holder reaps its child within a tenth of a second of its end; until then ask again.
    for (int i = 0; i < 100; ++i) {
      auto answer = p->holder->Ask(kCmdExit);
      if (!answer) return base::Fail(answer.error());
      const auto code = static_cast<uint32_t>(answer->second);
      if (code != kInstallerStillActive) return code;
      struct pollfd fd{p->pidfd.get(), POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) return kInstallerStillActive;
      ::usleep(10000);
    }
    return kInstallerStillActive;
  }

  Error terminateJob(installerHandle job, uint32_t) override {
    auto j = Job(job);
    if (!j) return Error::New("invalid job handle");
    if (!j->holder) return Error();
    auto answer = j->holder->Ask(kCmdKill);
    return answer ? Error() : answer.error();
  }

  Error terminateProcess(installerHandle process, uint32_t) override {
    auto p = Process(process);
    if (!p) return Error::New("invalid process handle");
    if (::syscall(SYS_pidfd_send_signal, p->pidfd.get(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
      return Errno("kill installer", errno);
    }
    return Error();
  }

  Error closeHandle(installerHandle handle) override {
    std::shared_ptr<Holder> end;
    {
      std::lock_guard lock(mu_);
      if (threads_.erase(handle) != 0) return Error();
      if (auto it = processes_.find(handle); it != processes_.end()) {
        // An installer that never joined a job dies with its last handle.
        if (!it->second->assigned) end = it->second->holder;
        processes_.erase(it);
      } else if (auto jt = jobs_.find(handle); jt != jobs_.end()) {
        end = jt->second->holder;
        jobs_.erase(jt);
      } else {
        return Error::New("invalid handle");
      }
    }
    if (end) end->End();  // the holder kills what is left of the tree, then exits
    return Error();
  }

 private:
  std::shared_ptr<JobRecord> Job(installerHandle h) {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(h);
    return it == jobs_.end() ? nullptr : it->second;
  }
  std::shared_ptr<ProcessRecord> Process(installerHandle h) {
    std::lock_guard lock(mu_);
    auto it = processes_.find(h);
    return it == processes_.end() ? nullptr : it->second;
  }
  std::shared_ptr<ProcessRecord> Thread(installerHandle h) {
    std::lock_guard lock(mu_);
    auto it = threads_.find(h);
    return it == threads_.end() ? nullptr : it->second;
  }

  std::mutex mu_;
  installerHandle next_ = 1;
  std::map<installerHandle, std::shared_ptr<JobRecord>> jobs_;
  std::map<installerHandle, std::shared_ptr<ProcessRecord>> processes_;
  std::map<installerHandle, std::shared_ptr<ProcessRecord>> threads_;
};

}  // namespace

std::unique_ptr<installerJobAPI> NewLinuxInstallerJobAPI() { return std::make_unique<LinuxInstallerJobAPI>(); }

}  // namespace ombrel::update
