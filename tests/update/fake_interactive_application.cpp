// The installed application on a user's own update road, built for the road's installation and
// elevation prompt. "<itself>.modes" holds one "<version> <mode>" line per release; in the mode
// "interactive" it drives the application's update service as the window does: it starts the
// release installer that lies in its update cache (the road's "home/update" holds four lines: the
// cache folder, the version, the checksum and the size) through the elevation prompt, stays
// open until the installer's guard asks it to close, and writes what the service answered to
// "road.log" in the cache. Every copy first completes the finish launch's hand-shake when it was
// started with its arguments, and writes what the service's completion read gives to
// "road.outcome" in the cache when a pending update's note is there. Like the real application,
// each copy needs its display: it opens it and maps a window there, and appends "<version>
// <pid> <window id>" to "road.display" in the cache, or "<version> <pid> no display" and ends.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/update/interactive_outcome.h"
#include "app/update/update_service.h"
#include "base/concurrency/context.h"
#include "update/application/app_shutdown.h"
#include "update/application/finish_launch_client.h"
#include "update/application/startup_health.h"
#include "update/release/artifact_identity.h"

// Last: its macros (Status, None, Bool) would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace ombrel;
namespace fs = std::filesystem;

class CachedRelease final : public update::Checker {
 public:
  explicit CachedRelease(update::UpdateInfo info) : info_(std::move(info)) {}
  base::Result<std::optional<update::UpdateInfo>> Check(const base::Context&, std::string_view) override {
    return std::optional<update::UpdateInfo>(info_);
  }
  base::Error Download(const base::Context&, const update::UpdateInfo&, const fs::path&) override {
    return base::Error::New("the road's release is in the cache already");
  }

 private:
  update::UpdateInfo info_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto args = update::CompleteFinishLaunchHandshake(base::Context::Background(),
                                                    std::vector<std::string>(argv + 1, argv + argc));
  if (!args) return 6;
  std::string running = "unknown";
  if (auto v = update::signedOmbrelFileVersion(self)) running = *v;
  std::string mode;
  {
    std::ifstream modes(self + ".modes");
    for (std::string v, m; modes >> v >> m;) {
      if (v == running) mode = m;
    }
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(OMBREL_ROAD_UPDATE_FILE);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  if (lines.size() < 4) return 7;
  const fs::path cache = lines[0];
  Display* display = XOpenDisplay(nullptr);
  {
    std::ofstream said(cache / "road.display", std::ios::app);
    said << running << " " << getpid() << " ";
    if (display == nullptr) {
      said << "no display" << std::endl;
      return 8;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, window, "Ombrel");
    XMapWindow(display, window);
    XSync(display, False);
    said << window << std::endl;
  }
  update::UpdateInfo info;
  info.Version = lines[1];
  info.Checksum = lines[2];
  info.Size = std::stoll(lines[3]);
  app::UpdateServiceDeps deps = app::DefaultUpdateServiceDeps();
  deps.cacheDir = [cache]() -> base::Result<fs::path> { return cache; };
  deps.consumeCompletionMarker = [] { return base::Result<std::optional<update::CompletionMarker>>(std::nullopt); };
  app::UpdateService service(std::make_shared<CachedRelease>(info), running, std::move(deps));
  auto lifetime = base::WithCancel(base::Context::Background());
  std::atomic<bool> quit = false;
  service.SetContext(nullptr, lifetime.ctx);
  service.setQuitHandler([&] { quit = true; });

  if (fs::exists(cache / app::kPendingUpdateName)) {
    auto outcome = service.ConsumeCompletedUpdate();
    std::ofstream out(cache / "road.outcome");
    if (!outcome) {
      out << "error " << outcome.error().Message() << "\n";
    } else if (*outcome) {
      out << (*outcome)->version << " " << (*outcome)->status << "/" << (*outcome)->errorCode << "/"
          << (*outcome)->outcome << "\n";
    }
  }
  auto listener = update::StartApplicationShutdownListener(self, [&] {
    quit = true;
    lifetime.cancel();
  });
  if (!listener) return 2;
  std::thread apply;
  if (mode == "interactive") {
    apply = std::thread([&] {
      std::string answer = "ok";
      if (!service.CheckForUpdate()) answer = "check failed";
      if (base::Error e = service.RunDownloadedInstaller(info.Version)) answer = e.Message();
      std::ofstream(cache / "road.log", std::ios::app) << answer << std::endl;
    });
  }
  std::ofstream(self + ".ready") << getpid() << "\n";
  for (int i = 0; i < 1200 && !quit; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (apply.joinable()) apply.join();
  XCloseDisplay(display);
  return 0;
}
