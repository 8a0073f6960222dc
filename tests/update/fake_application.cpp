// A stand-in for the application in the apply runtime's tests. Copied to ".../bin/ombrel", it
// reads what to do from "<itself>.mode": "listen" quits on the shutdown request, "ignore"
// ignores both the request and SIGTERM, "acknowledge" writes the start-up health
// acknowledgement of its environment and stays, "exit3" exits with code 3. It writes
// "<itself>.ready" once it is set up.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "update/app_shutdown.h"
#include "update/path_rules.h"
#include "update/startup_health.h"

int main() {
  using namespace ombrel::update;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string mode;
  std::ifstream(self + ".mode") >> mode;
  std::atomic<bool> quit = false;
  std::unique_ptr<ApplicationShutdownListener> listener;
  if (mode == "listen") {
    auto l = ApplicationShutdownListener::Listen(self, [&] { quit = true; });
    if (!l) return 2;
    listener = std::move(*l);
  } else if (mode == "ignore") {
    signal(SIGTERM, SIG_IGN);
  } else if (mode == "exit3") {
    return 3;
  } else if (mode == "acknowledge") {
    auto env = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
    const std::string path = env("OMBREL_UPDATE_HEALTH_PATH");
    if (acknowledgeStartupHealth(path, env("OMBREL_UPDATE_HEALTH_TOKEN"), env("OMBREL_UPDATE_HEALTH_VERSION"),
                                 env("OMBREL_UPDATE_HEALTH_VERSION"), PathDir(path))) {
      return 4;
    }
  }
  std::ofstream(self + ".ready") << getpid() << "\n";
  for (int i = 0; i < 600 && !quit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
