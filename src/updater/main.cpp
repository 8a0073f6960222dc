// ombrel-updater: checks, repairs or updates the installed application; the roles the
// installer, the uninstaller and the application start are chosen on its command line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/barrier.h"
#include "base/concurrency/context.h"
#include "base/text/version.h"
#include "update/roles/standalone.h"

#ifndef OMBREL_API_BASE_URL
#define OMBREL_API_BASE_URL ""
#endif

namespace {

int g_interrupt_pipe = -1;

// An interrupt cancels the run instead of ending the process (a second one too); the role then
// ends with its own code. The handler only wakes the watcher, which cancels.
void OnInterrupt(int) {
  const char b = 1;
  [[maybe_unused]] const ssize_t n = write(g_interrupt_pipe, &b, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrel;
  // A standard descriptor that came closed is opened on /dev/null before anything else, so that
  // nothing this process opens lands on it: a worker reads its session secret on standard input.
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  // A file that reaches the size limit (or a full file system's) fails its write with EFBIG:
  // the signal would kill a worker mid-copy, leaving its staging and its transaction behind.
  signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());

  int fds[2] = {-1, -1};
  std::thread watcher;
  if (pipe2(fds, O_CLOEXEC) == 0) {
    g_interrupt_pipe = fds[1];
    watcher = base::Thread("Updater", [read_end = fds[0], &cancel] {
      char b;
      // Ends when the write end closes at exit.
      while (read(read_end, &b, 1) == 1) cancel();
      close(read_end);
    });
    struct sigaction sa{};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
  }

  const int code = update::runStandaloneCommand(ctx, base::VersionText(), OMBREL_API_BASE_URL,
                                                args, nullptr, nullptr, nullptr);

  signal(SIGINT, SIG_DFL);
  if (watcher.joinable()) {
    close(fds[1]);
    watcher.join();
  }
  cancel();
  return code;
}
