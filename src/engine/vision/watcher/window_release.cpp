// Which captured windows are still read by a started watcher, so that the capture's set-up for
// a window (on X11 its redirection off the direct drawing path) lasts only while it is watched.
#include "engine/vision/watcher/watcher_engine_impl.h"

namespace ombrel::vision {
namespace {

thread_local watcherRuntime* currentRuntime = nullptr;  // the watcher whose task this is

}  // namespace

void WatcherEngine::Impl::noteWindow(uint64_t window) {
  if (window == 0) return;
  if (currentRuntime) {
    std::lock_guard lk(currentRuntime->stateMu);
    currentRuntime->windows.insert(window);
    return;
  }
  releaseUnwatched({window}, nullptr);
}

CaptureWindowFunc WatcherEngine::Impl::trackWindows(CaptureWindowFunc f) {
  if (!f) return f;
  return [this, f = std::move(f)](uint64_t window) {
    auto r = f(window);
    noteWindow(window);
    return r;
  };
}

CaptureWindowPartFunc WatcherEngine::Impl::trackWindowParts(CaptureWindowPartFunc f) {
  if (!f) return f;
  return [this, f = std::move(f)](uint64_t window, const WindowPartFunc& part) {
    auto r = f(window, part);
    noteWindow(window);
    return r;
  };
}

void WatcherEngine::Impl::releaseUnwatched(const std::set<uint64_t>& windows, const watcherRuntime* leaving) {
  if (!opts.releaseWindow || windows.empty()) return;
  std::vector<uint64_t> release;
  {
    std::shared_lock lk(mu);
    for (uint64_t w : windows) {
      bool watched = false;
      for (const auto& [id, rt] : watchers) {
        if (rt.get() == leaving) continue;
        std::lock_guard slk(rt->stateMu);
        if (rt->windows.contains(w)) watched = true;
      }
      if (!watched) release.push_back(w);
    }
  }
  for (uint64_t w : release) opts.releaseWindow(w);
}

void WatcherEngine::Impl::enterWatcherTask(watcherRuntime* rt) { currentRuntime = rt; }

void WatcherEngine::Impl::leaveWatcherTask(watcherRuntime& rt) {
  currentRuntime = nullptr;
  std::set<uint64_t> windows;
  {
    std::lock_guard lk(rt.stateMu);
    windows = rt.windows;
  }
  releaseUnwatched(windows, &rt);
}

}  // namespace ombrel::vision
