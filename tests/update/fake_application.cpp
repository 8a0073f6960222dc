// A stand-in for the application in the apply runtime's tests. Copied to ".../bin/ombrel", it
// reads what to do from "<itself>.mode": "listen" quits on the shutdown request, "ignore"
// ignores both the request and SIGTERM, "acknowledge" writes the start-up health
// acknowledgement of its environment and stays, "exit3" exits with code 3. It writes
// "<itself>.ready" once it is set up. On the update road "<itself>.modes" holds one
// "<version> <mode>" line per release, chosen by the signed version of the running file, and
// the mode "launch" starts the apply coordinator once from the arguments in the file that
// $FAKE_APP_LAUNCH names ("{pid}" becomes its own process id; its output goes to that file
// with ".log" added), then listens like "listen".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "update/application/app_shutdown.h"
#include "update/release/artifact_identity.h"
#include "update/durable/path_rules.h"
#include "update/application/startup_health.h"

int main() {
  using namespace ombrel::update;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string mode;
  std::ifstream(self + ".mode") >> mode;
  if (auto version = signedOmbrelFileVersion(self)) {
    std::ifstream modes(self + ".modes");
    for (std::string v, m; modes >> v >> m;) {
      if (v == *version) mode = m;
    }
  }
  std::atomic<bool> quit = false;
  std::unique_ptr<ApplicationShutdownListener> listener;
  if (mode == "launch") {
    const char* launch_env = std::getenv("FAKE_APP_LAUNCH");
    const std::string launch = launch_env ? launch_env : "";
    std::vector<std::string> args;
    {
      std::ifstream in(launch);
      for (std::string line; std::getline(in, line);) {
        if (line == "{pid}") line = std::to_string(getpid());
        args.push_back(line);
      }
    }
    if (!args.empty() && std::rename(launch.c_str(), (launch + ".done").c_str()) == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, (launch + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      pid_t pid = 0;
      if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return 5;
      posix_spawn_file_actions_destroy(&actions);
    }
    mode = "listen";
  }
  if (mode == "listen") {
    auto l = StartApplicationShutdownListener(self, [&] { quit = true; });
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
