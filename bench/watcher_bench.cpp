// Screen watchers at rest (BM_TenIdleWatchers): ten area watchers on a static 1280 x 720 game window for a minute
// (OMBREL_WATCHER_BENCH_SECONDS to change it), with the engine's real schedule (5 s plus up
// to 500 ms), X11 window capture and the change share. Reports the process's CPU time per
// watcher cycle and the share of one core the ten take (goal: at most 2 %). Needs an X display:
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/watcher_bench
//
// Figures (same minutes, both programs side by side; the machine is shared):
// | build                                        | load  | CPU per cycle | share of a core |
// |----------------------------------------------|-------|---------------|-----------------|
// | before: whole window fetched, then cropped   | 17-22 | 17.9 ms       | 3.59 %          |
// | after, part_reads:0 (whole window, cropped)  | 17-30 | 17.0 ms       | 3.39 %          |
// | after, part_reads:1 (the region + 8 rows)    | 17-30 | 3.8 ms        | 0.76 %          |
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine/vision/screen_capture.h"
#include "engine/vision/watcher/held_frames.h"
#include "engine/vision/watcher/watcher_engine.h"
#include "engine/vision/window_capture.h"
#include "platform/capture/capture_backend.h"
// Last: Xlib's macros (Status, Success) would break the records above.
#include <X11/Xlib.h>

namespace {

using namespace ombrel;

class MemoryProfiles final : public vision::ProfileAccess {
 public:
  std::vector<engine::WatcherConfig> list;
  base::Result<std::vector<engine::WatcherConfig>> GetWatchers(const std::string&) override { return list; }
  base::Error SaveWatchers(const std::string&, const std::vector<engine::WatcherConfig>& w) override {
    list = w;
    return {};
  }
};

class OneGame final : public engine::WindowDetector {
 public:
  explicit OneGame(uint64_t w) : w_(w) {}
  base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return info(); }
  base::Result<engine::WindowInfo> GetActiveWindow() override { return info(); }
  base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override { return std::vector<engine::ProcessInfo>{}; }

 private:
  engine::WindowInfo info() const { return {"game.exe", "Game", "", 1, 0, 0, 1280, 720, w_}; }
  uint64_t w_;
};

// Ten area watchers of profile "p", each on a quarter of the game's window.
std::shared_ptr<MemoryProfiles> TenAreaWatchers() {
  auto profiles = std::make_shared<MemoryProfiles>();
  for (int i = 0; i < 10; ++i) {
    engine::WatcherConfig c;
    c.SchemaVersion = 2;
    c.ID = "w" + std::to_string(i);
    c.Name = c.ID;
    c.ProfileID = "p";
    c.Region = {0, 0, 640, 360};
    c.WindowRelativeRegion = engine::NormalizedRect{(i % 2) * 0.5, (i / 5) * 0.5, 0.5, 0.5};
    c.WindowAnchorProcessName = "game.exe";
    c.Result = {"alert", true, "none", "", "", ""};
    c.Detector = {"basic_area_change", 10, "", false, false};
    c.Frequency = 5000;
    c.AFKTimeoutMinutes = 10;
    c.Enabled = true;
    profiles->list.push_back(c);
  }
  return profiles;
}

double CPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_TenIdleWatchers(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  auto backend = platform::capture::OpenX11WindowCapture();
  auto screen = vision::NewX11ScreenCaptureProvider();
  if (!d || !backend || !screen) {
    state.SkipWithError("needs an X display");
    return;
  }
  // A textured window, so that its capture is a usable image.
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 720, 0, 0, 0x204060);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 64; ++i) {
    XSetForeground(d, gc, static_cast<unsigned long>(i) * 0x030507);
    XFillRectangle(d, w, gc, (i % 8) * 160, (i / 8) * 90, 80, 45);
  }
  XSync(d, False);

  const char* env = std::getenv("OMBREL_WATCHER_BENCH_SECONDS");
  const int seconds = env ? std::max(6, std::atoi(env)) : 60;
  auto capturer = std::make_shared<vision::WindowCapturer>(
      std::shared_ptr<platform::capture::WindowCaptureBackend>(std::move(*backend)));
  auto profiles = TenAreaWatchers();
  for (auto _ : state) {
    std::atomic<int> cycles{0};
    vision::WatcherEngineOptions o;
    o.capture = std::shared_ptr<engine::ScreenCaptureProvider>(std::move(*screen));
    o.captureWindow = [capturer](uint64_t win) { return capturer->CaptureWindowHWND(win); };
    // Argument 0: the whole window is read and cropped (the way before the part reads), for
    // a comparison in the same run.
    if (state.range(0) == 1) {
      o.captureWindowPart = [capturer](uint64_t w, const vision::WindowPartFunc& part) {
        return capturer->CaptureWindowPart(w, part);
      };
    }
    o.store = std::make_shared<vision::JSONWatcherStore>(profiles, std::filesystem::path());
    o.windowDetector = std::make_shared<OneGame>(w);
    o.emitEvent = [&](const std::string& name, const nlohmann::json&) {
      if (name == "vision:cycle_complete") ++cycles;
    };
    const double cpu0 = CPUSeconds();
    {
      vision::WatcherEngine engine(std::move(o));
      static_cast<void>(engine.GetWatchers("p"));
      for (const auto& c : profiles->list) {
        if (base::Error err = engine.StartWatcher(c.ID)) {
          state.SkipWithError(("watcher " + c.ID + " did not start: " + err.Message()).c_str());
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const double cpu = CPUSeconds() - cpu0;
    state.SetIterationTime(seconds);
    state.counters["cycles"] = cycles.load();
    state.counters["cpu_ms_per_cycle"] = cycles ? cpu * 1000 / cycles : 0;
    state.counters["core_percent"] = cpu * 100 / seconds;
  }
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}
BENCHMARK(BM_TenIdleWatchers)->ArgName("part_reads")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Ten area watchers on a static window of one colour, as a game's idle screen is: the cycle's
// own latency ("latency_ms" of each "vision:cycle_complete"; goal: median at most 20 ms) and,
// after the window changes colour, how long each watcher takes to see it (goal: every one within
// one interval, 5 s plus up to 500 ms of jitter). Argument 1 reads the window itself; 0 has no
// window capture, so every region is cut from the screen capture (the duplicating provider).
//
// Figures (1920 x 1080 Xvfb, load average 33, one run each): before, the window was judged
// blank and the screen capture held its lock through a 999 ms wait: ten watchers logged
// latencyMs 4498-4983. After:
// | window_capture | cycles | cycle median | cycle max | watchers seeing the change | latest |
// |----------------|--------|--------------|-----------|----------------------------|--------|
// | 1              | 40     | 1 ms         | 31 ms     | 10 of 10                   | 5.25 s |
// | 0              | 40     | 0 ms         | 19 ms     | 10 of 10                   | 5.26 s |
void BM_TenWatchersStaticWindow(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  auto screen = vision::NewX11ScreenCaptureProvider();
  auto backend = platform::capture::OpenX11WindowCapture();
  if (!d || !backend || !screen) {
    state.SkipWithError("needs an X display");
    return;
  }
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 720, 0, 0, 0x336699);
  XMapWindow(d, w);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto capturer = std::make_shared<vision::WindowCapturer>(
      std::shared_ptr<platform::capture::WindowCaptureBackend>(std::move(*backend)));
  auto profiles = TenAreaWatchers();
  for (auto _ : state) {
    std::mutex mu;
    std::vector<int64_t> latencies;
    std::map<std::string, std::chrono::steady_clock::time_point> seen;
    vision::WatcherEngineOptions o;
    o.capture = std::shared_ptr<engine::ScreenCaptureProvider>(std::move(*screen));
    if (state.range(0) == 1) {
      o.captureWindow = [capturer](uint64_t win) { return capturer->CaptureWindowHWND(win); };
      o.captureWindowPart = [capturer](uint64_t win, const vision::WindowPartFunc& part) {
        return capturer->CaptureWindowPart(win, part);
      };
      o.releaseWindow = [capturer](uint64_t win) { capturer->ReleaseWindow(win); };
    }
    o.store = std::make_shared<vision::JSONWatcherStore>(profiles, std::filesystem::path());
    o.windowDetector = std::make_shared<OneGame>(w);
    o.emitEvent = [&](const std::string& name, const nlohmann::json& p) {
      std::lock_guard lk(mu);
      if (name == "vision:cycle_complete") latencies.push_back(p.value("latency_ms", int64_t{-1}));
      if (name == "ombrel:watcher-triggered") seen.try_emplace(p.value("watcherId", ""), std::chrono::steady_clock::now());
    };
    std::chrono::steady_clock::time_point changed;
    {
      vision::WatcherEngine engine(std::move(o));
      static_cast<void>(engine.GetWatchers("p"));
      for (const auto& c : profiles->list) {
        if (base::Error err = engine.StartWatcher(c.ID)) {
          state.SkipWithError(("watcher " + c.ID + " did not start: " + err.Message()).c_str());
          return;
        }
      }
      // Two cycles each on the static window, then the change, then one interval and a margin.
      std::this_thread::sleep_for(std::chrono::seconds(11));
      XSetWindowBackground(d, w, 0xcc3311);
      XClearWindow(d, w);
      XSync(d, False);
      changed = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(5500 + 1000));
    }
    std::lock_guard lk(mu);
    std::sort(latencies.begin(), latencies.end());
    double worst_seen_ms = 0;
    for (const auto& [id, at] : seen) {
      worst_seen_ms = std::max(worst_seen_ms, std::chrono::duration<double, std::milli>(at - changed).count());
    }
    const double median = latencies.empty() ? -1 : static_cast<double>(latencies[latencies.size() / 2]);
    state.SetIterationTime(17.5);
    state.counters["cycles"] = static_cast<double>(latencies.size());
    state.counters["cycle_ms_median"] = median;
    state.counters["cycle_ms_max"] = latencies.empty() ? -1 : static_cast<double>(latencies.back());
    state.counters["watchers_seeing_change"] = static_cast<double>(seen.size());
    state.counters["change_seen_ms_max"] = worst_seen_ms;
    state.counters["goal_met"] = median >= 0 && median <= 20 && seen.size() == 10 && worst_seen_ms <= 5500;
    XSetWindowBackground(d, w, 0x336699);
    XClearWindow(d, w);
    XSync(d, False);
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}
BENCHMARK(BM_TenWatchersStaticWindow)->ArgName("window_capture")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The process's resident memory now and at its peak, in MB (/proc/self/status).
std::pair<double, double> ResidentMB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return {-1, -1};
  char line[256];
  double now = -1, peak = -1;
  while (std::fgets(line, sizeof line, f)) {
    long kb = 0;
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) now = static_cast<double>(kb) / 1024;
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) peak = static_cast<double>(kb) / 1024;
  }
  std::fclose(f);
  return {now, peak};
}

// Five area watchers, each on the whole of a changing 3840 x 2160 window (every 5 s): the
// process's resident memory before they start, at its peak and once they have run 25 s. Needs an
// X display of at least 3840 x 2160:
//   xvfb-run -s "-screen 0 3840x2160x24" build/bench/watcher_bench --benchmark_filter=FiveAreaWatchers
//
// Figures (one run each, same minutes):
// | build                                          | rss before | rss peak | rss after |
// |------------------------------------------------|------------|----------|-----------|
// | before: reference and last sample each held    | 6 MB       | 683 MB   | 639 MB    |
// | after: one frame held per watcher, log moves   | 6 MB       | 391 MB   | 323 MB    |
// The argument is the span within which reads of one window's same part are shared (ms; the
// application's is 1000, 0 reads each for itself). Run one row per process: the peak is the
// process's. held_mb_peak: the frames the watchers keep between cycles, each counted once.
// | build (rows in separate processes)                   | held peak | rss peak | rss after |
// |------------------------------------------------------|-----------|----------|-----------|
// | one frame per watcher, no sharing (arg 0)            | 126.6 MB  | 449 MB   | 323 MB    |
// | equal frames held once, reads shared 1 s (arg 1000)  | 63.3 MB   | 354 MB   | 291 MB    |
// The rest of the resident memory is the reads' passing buffers (a frame is 31.6 MiB, under the
// allocator's mmap bound, so freed ones stay in its arenas).
// The second argument 1: the five watch different parts of the window (bands of 3840 x 1512,
// 160 pixels apart: 22.1 MiB a frame), which no sharing makes one; the third is the budget of
// all kept frames in MiB (0: none; the application's: 128). The five bands fit under the
// application's budget; a smaller one shows the bound. (Until the bands were 160 pixels apart the
// fifth lay past the window's bottom, so only four watchers ran in the rows below marked so.)
// | different parts, reads shared 1 s (rows in separate processes) | held peak | rss peak | rss after |
// |-----------------------------------------------------------------|-----------|----------|-----------|
// | no budget (1000/1/0), four ran                                  | 88.6 MB   | 383 MB   | 361 MB    |
// | budget 128 MiB, the application's (1000/1/128), five            | 110.7 MB  | 383 MB   | 228 MB    |
// | budget 64 MiB (1000/1/64): the watchers past it wait for room, five | 44.3 MB | 294 MB   | 228 MB    |
// memory_waits: the times a watcher was told to wait for memory; served_after_wait: the times
// one was served after such a wait. Before the room went round, a watcher without room waited
// unseen ("running") until another let a frame go; now the watchers keeping frames give theirs up
// in turn:
// | 1000/1/64, same process layout        | cycles | held peak | memory_waits | served_after_wait | rss peak |
// |---------------------------------------|--------|-----------|--------------|-------------------|----------|
// | before: a watcher without room waits, four ran | 20 | 44.3 MB | (not told) | (not told)      | 272 MB   |
// | after: the room goes round, four ran  | 15     | 44.3 MB   | 4            | 2                 | 250 MB   |
// | after: the room goes round, five      | 18     | 44.3 MB   | 5            | 2                 | 294 MB   |
// (cycles counts the cycles that compared or kept a frame: a cycle waiting for memory is none.)
//   build/bench/watcher_bench --benchmark_filter='FiveAreaWatchers.*/1000/1/'
void BM_FiveAreaWatchersOn4KWindow(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  auto backend = platform::capture::OpenX11WindowCapture();
  auto screen = vision::NewX11ScreenCaptureProvider();
  if (!d || !backend || !screen || DisplayWidth(d, DefaultScreen(d)) < 3840 ||
      DisplayHeight(d, DefaultScreen(d)) < 2160) {
    state.SkipWithError("needs an X display of at least 3840 x 2160");
    return;
  }
  constexpr int kW = 3840, kH = 2160;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, kW, kH, 0, 0, 0x204060);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto capturer = std::make_shared<vision::WindowCapturer>(
      std::shared_ptr<platform::capture::WindowCaptureBackend>(std::move(*backend)));
  auto profiles = std::make_shared<MemoryProfiles>();
  for (int i = 0; i < 5; ++i) {
    engine::WatcherConfig c = TenAreaWatchers()->list[0];
    c.ID = c.Name = "w" + std::to_string(i);
    c.Region = {0, 0, kW, kH};
    c.WindowRelativeRegion = engine::NormalizedRect{0, 0, 1, 1};
    if (state.range(1) == 1) {
      c.Region = {0, 160 * i, kW, 1512};
      c.WindowRelativeRegion = engine::NormalizedRect{0, 160.0 * i / kH, 1, 1512.0 / kH};
    }
    profiles->list.push_back(c);
  }
  struct OneBigGame final : engine::WindowDetector {
    uint64_t w;
    engine::WindowInfo info() const { return {"game.exe", "Game", "", 1, 0, 0, kW, kH, w}; }
    base::Result<engine::WindowInfo> FindWindowByProcess(const std::string&) override { return info(); }
    base::Result<engine::WindowInfo> GetActiveWindow() override { return info(); }
    base::Result<std::vector<engine::ProcessInfo>> ListProcesses() override {
      return std::vector<engine::ProcessInfo>{};
    }
  };
  for (auto _ : state) {
    std::atomic<int> cycles{0};
    vision::WatcherEngineOptions o;
    o.capture = std::shared_ptr<engine::ScreenCaptureProvider>(std::move(*screen));
    o.captureWindow = [capturer](uint64_t win) { return capturer->CaptureWindowHWND(win); };
    o.captureWindowPart = [capturer](uint64_t win, const vision::WindowPartFunc& part) {
      return capturer->CaptureWindowPart(win, part);
    };
    o.releaseWindow = [capturer](uint64_t win) { capturer->ReleaseWindow(win); };
    o.sharedReadWindow = std::chrono::milliseconds(state.range(0));  // the application's: 1000
    o.heldFrameBudget = static_cast<size_t>(state.range(2)) << 20;
    o.store = std::make_shared<vision::JSONWatcherStore>(profiles, std::filesystem::path());
    auto game = std::make_shared<OneBigGame>();
    game->w = w;
    o.windowDetector = game;
    // A watcher told to wait for memory, and one that was served after such a wait.
    std::atomic<int> memoryWaits{0}, servedAfterWait{0};
    std::mutex waitedMu;
    std::set<std::string> waited;
    o.emitEvent = [&](const std::string& name, const nlohmann::json& p) {
      if (name == "vision:cycle_complete") ++cycles;
      if (name != "ombrel:watcher-state-changed" || !p.contains("isWaiting")) return;
      std::lock_guard lk(waitedMu);
      const std::string id = p.value("watcherId", "");
      if (p.value("reason", "") == "memory") {
        ++memoryWaits;
        waited.insert(id);
      } else if (!p.value("isWaiting", true) && waited.erase(id)) {
        ++servedAfterWait;
      }
    };
    const double before = ResidentMB().first;
    double after = 0, heldPeak = 0;
    {
      vision::WatcherEngine engine(std::move(o));
      static_cast<void>(engine.GetWatchers("p"));
      for (const auto& c : profiles->list) {
        if (base::Error err = engine.StartWatcher(c.ID)) {
          state.SkipWithError(("watcher " + c.ID + " did not start: " + err.Message()).c_str());
          return;
        }
      }
      // The window changes each half second, so that the watchers compare new frames.
      for (int i = 0; i < 50; ++i) {
        XSetForeground(d, gc, static_cast<unsigned long>(i) * 0x0a0b0c);
        XFillRectangle(d, w, gc, (i % 4) * 960, (i / 4 % 4) * 540, 960, 540);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        heldPeak = std::max(heldPeak, static_cast<double>(vision::HeldFrameBytes()) / (1 << 20));
      }
      after = ResidentMB().first;
    }
    state.SetIterationTime(25);
    state.counters["cycles"] = cycles.load();
    state.counters["rss_mb_before"] = before;
    state.counters["rss_mb_peak"] = ResidentMB().second;
    state.counters["rss_mb_after"] = after;
    // What the watchers keep between cycles (sampled each half second): 31.6 MiB a frame.
    state.counters["held_mb_peak"] = heldPeak;
    state.counters["memory_waits"] = memoryWaits.load();
    state.counters["served_after_wait"] = servedAfterWait.load();
  }
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}
BENCHMARK(BM_FiveAreaWatchersOn4KWindow)
    ->Args({0, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 128})
    ->Args({1000, 1, 64})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
