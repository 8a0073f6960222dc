#include "crashlog/signal_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/errors/log.h"

namespace ombrel::crashlog {

namespace {

constexpr auto kCleanupBound = std::chrono::seconds(3);

std::mutex g_mu;
std::function<void()> g_cleanup;  // guarded by g_mu

const char* SignalName(int sig) {
  return sig == SIGINT ? "interrupt" : sig == SIGTERM ? "terminated" : "signal";
}

}  // namespace

void SetInterruptCleanup(std::function<void()> cleanup) {
  std::lock_guard lk(g_mu);
  g_cleanup = std::move(cleanup);
}

void InstallSignalHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The handler only passes the signal's number to the watcher through a pipe, so it works
    // whichever thread the signal lands on (libraries start threads with masks of their own).
    static int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = [](int sig) {
      unsigned char b = static_cast<unsigned char>(sig);
      (void)!::write(pipe_fds[1], &b, 1);
    };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread([] {
      unsigned char b = 0;
      while (::read(pipe_fds[0], &b, 1) != 1) {
      }
      int sig = b;
      base::Logf("Received signal {}", SignalName(sig));
      std::function<void()> cleanup;
      {
        std::lock_guard lk(g_mu);
        cleanup = g_cleanup;
      }
      if (cleanup) {
        // A clean-up that hangs must not keep the process alive.
        auto done = std::async(std::launch::async, cleanup);
        done.wait_for(kCleanupBound);
        if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) _exit(1);
      }
      _exit(1);
    }).detach();
  });
}

}  // namespace ombrel::crashlog
