#include "crashlog/signal_handler.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"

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
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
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
