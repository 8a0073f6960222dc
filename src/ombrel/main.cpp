// The desktop application's entry point: the interrupt handler and the crash logger, every
// service created and wired, then the window shell until the application quits.
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/application/finish_launch_client.h"
#include "app/shell/lifecycle/startup_conflicts.h"
#include "app/update/update_handover.h"
#include "base/files/atomic_file.h"
#include "base/time/clock.h"
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/version.h"
#include "crashlog/crashlog.h"
#include "crashlog/signal_handler.h"
#include "engine/tts/sound/wav_files.h"
#include "ombrel/lifecycle.h"
#include "ombrel/services.h"
#include "platform/process/descriptor_limit.h"
#include "platform/folders/folders.h"
#include "platform/input/held_input.h"
#include "platform/shell/embedded_assets.h"
#include "platform/window/shell.h"
#include "update/durable/work_dirs.h"

namespace {

void Usage() { std::fprintf(stderr, "usage: ombrel [--headless] [--version]\n"); }

// The product analytics and anonymous statistics an interrupt ends in order, while the
// services live.
std::mutex g_exitMu;
ombrel::app::ProductAnalyticsService* g_analyticsToEnd = nullptr;        // g_exitMu
ombrel::app::AnonymousStatisticsService* g_statisticsToEnd = nullptr;   // g_exitMu

// A batch the collector is answering lands, and the store is written without it, before the
// exit: an interrupt is an orderly end, and what was taken must not go again at the next start.
void EndAnalyticsSendingForExit() {
  std::lock_guard lk(g_exitMu);
  if (g_analyticsToEnd) g_analyticsToEnd->endSending(ombrel::base::Context::Background());
  if (g_statisticsToEnd) g_statisticsToEnd->endSending(ombrel::base::Context::Background());
}

struct AnalyticsEndedAtInterrupt {
  AnalyticsEndedAtInterrupt(ombrel::app::ProductAnalyticsService* analytics,
                            ombrel::app::AnonymousStatisticsService* statistics) {
    std::lock_guard lk(g_exitMu);
    g_analyticsToEnd = analytics;
    g_statisticsToEnd = statistics;
  }
  ~AnalyticsEndedAtInterrupt() {
    std::lock_guard lk(g_exitMu);
    g_analyticsToEnd = nullptr;
    g_statisticsToEnd = nullptr;
  }
  AnalyticsEndedAtInterrupt(const AnalyticsEndedAtInterrupt&) = delete;
  AnalyticsEndedAtInterrupt& operator=(const AnalyticsEndedAtInterrupt&) = delete;
};

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrel;
  // First of all: while this launch holds its configuration folder's lock file open, the copy
  // that holds the lock knows it for a launch that will hand over to it, not another copy.
  auto instanceLock = std::make_shared<platform::UniqueFd>(
      platform::OpenSingleInstanceLock(platform::ConfigDir(), app::kSingleInstanceID));
  // Once this copy holds the lock, it holds it until the process has ended, past the shell, the
  // services and the exit's own clean-up: a launch waiting for it must not start beside what is
  // left of this copy (its check for other copies would take this one for another). Never
  // closed here: the exit closes it.
  if (*instanceLock) (void)::fcntl(instanceLock->get(), F_DUPFD_CLOEXEC, 0);
  // Before any thread: the health request's variables leave the environment here.
  (void)app::TakeUpdateHandoverEnvironment();
  // The updater's hand-over comes first: on failure nothing else has happened yet.
  auto kept = update::CompleteFinishLaunchHandshake(base::Context::Background(),
                                                     std::vector<std::string>(argv + 1, argv + argc));
  if (!kept) {
    std::fprintf(stderr, "Error: %s\n", kept.error().Message().c_str());
    return 1;
  }
  crashlog::InstallSignalHandler();
  // An interrupted process lets go of every key and button it holds in the game.
  // It also lets the file writes in progress end, and starts no other, so a signal leaves no
  // half-made temporary file beside a store, and no speech file being played in /tmp.
  // A launch made meanwhile is not handed to this copy but waits to run in its place.
  crashlog::SetInterruptCleanup([] {
    platform::EndHandOversForExit();
    (void)platform::ReleaseAllHeldInput();
    // Before the writes stop: its last act is the store's write.
    EndAnalyticsSendingForExit();
    base::StopAtomicWritesForExit();
    tts::RemoveTempWAVFilesForExit();
  });
  crashlog::InstallLogger();
  // The bridge's connections draw on this limit, and any local user can open them.
  if (auto limit = platform::RaiseDescriptorLimit(); !limit) {
    base::Logf("[App] descriptor limit not raised: {}", limit.error().Message());
  }
  // Work folders an earlier updater run left behind; once more a little later, for a helper
  // still ending as we start.
  auto cleanUpdaterFolders = [] {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    if (auto err = update::CleanupStaleUpdaterWorkDirs(tmp, std::chrono::system_clock::now())) {
      base::Logf("Failed to clean updater temporary files: {}", err.Message());
    }
  };
  cleanUpdaterFolders();
  base::Timer laterCleanup = base::SystemClock().AfterFunc(std::chrono::seconds(5), cleanUpdaterFolders);
  std::vector<std::string> args = std::move(*kept);
  bool headless = false;
  for (const auto& a : args) {
    if (a == "--version") {
      std::printf("Ombrel %.*s\n", static_cast<int>(base::VersionText().size()),
                  base::VersionText().data());
      return 0;
    }
    if (a == "--headless") {
      headless = true;
    } else if (a.starts_with("--") && a != "--") {
      Usage();
      return 2;
    }
  }
  if (!HasDisplay()) headless = true;

  program::Services services(headless, args);
  const AnalyticsEndedAtInterrupt analyticsAtInterrupt(services.analytics.get(), services.anonymousStatistics.get());
  // The last update's outcome is read and cleared now, window or not (a successful update's
  // installer leaves the cache then); the UI is handed what was read. Its wait for a marker
  // still being written keeps off the start.
  std::jthread updateOutcome =
      base::JThread("Update", [&services] { services.updates->ReadCompletedUpdateAtStart(); });

  platform::ShellOptions options;
  options.window.title = "Ombrel";
  options.window.width = 1280;
  options.window.height = 960;
  options.window.min_width = 900;
  options.window.min_height = 600;
  options.window.frameless = true;
  options.window.background[0] = 5;
  options.window.background[1] = 5;
  options.window.background[2] = 8;
  options.window.background[3] = 255;
  options.window.disable_context_menu = true;
  options.bindings = services.table;
  options.assets = platform::FindEmbeddedUIAsset;
  options.single_instance_id = app::kSingleInstanceID;
  options.single_instance_lock = std::move(instanceLock);
  options.args = args;
  options.headless = headless;
  // The UI's address, for a browser beside the window or instead of it.
  program::SetLifecycleCallbacks(services, options, [](const std::string& url) {
    std::printf("UI: %s\n", url.c_str());
    std::fflush(stdout);
  });

  auto err = platform::RunShell(std::move(options));
  if (base::Is(err, platform::SecondLaunchHandedOver())) {
    std::fprintf(stderr, "Ombrel is already running: this launch was handed over to it.\n");
    return 0;
  }
  services.overlay->Close();
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.Message().c_str());
    return 1;
  }
  if (services.stoppedForOtherCopy) {
    std::fprintf(stderr, "Error: another copy of Ombrel is running; this launch has ended.\n");
    return 1;
  }
  return 0;
}
