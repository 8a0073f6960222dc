#include "engine/vision/watcher/shared_reads.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/vision/watcher/held_frames.h"

namespace ombrel::vision {
namespace {

struct Read {
  int64_t width = 0, height = 0;  // the window's size the part was cut for
  int64_t x = 0, y = 0;           // the frame's place, which a held frame does not keep
  std::optional<Bounds> part;
  base::MonoTime at;
  std::shared_ptr<const Image> frame;  // held as the watchers hold it: one copy for all
};

struct WindowReads {
  std::mutex mu;  // held over a read, so that a second watcher of the window takes its frame
  std::vector<Read> recent;
};

bool sameBounds(const std::optional<Bounds>& a, const std::optional<Bounds>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1);
}

}  // namespace

CaptureWindowPartFunc ShareWindowPartReads(CaptureWindowPartFunc read, base::Clock* clock,
                                           std::chrono::nanoseconds window, size_t budget) {
  if (!read || !clock || window <= std::chrono::nanoseconds::zero()) return read;
  struct State {
    std::mutex mu;
    std::map<uint64_t, std::shared_ptr<WindowReads>> windows;
  };
  auto state = std::make_shared<State>();
  return [read = std::move(read), clock, window, budget, state](uint64_t win,
                                                                const WindowPartFunc& part) -> base::Result<Image> {
    std::shared_ptr<WindowReads> reads;
    {
      std::lock_guard lk(state->mu);
      auto& slot = state->windows[win];
      if (!slot) slot = std::make_shared<WindowReads>();
      reads = slot;
    }
    std::lock_guard lk(reads->mu);
    const base::MonoTime now = clock->Now();
    std::erase_if(reads->recent, [&](const Read& r) { return now - r.at > window; });
    for (const Read& r : reads->recent) {
      if (!sameBounds(part(r.width, r.height), r.part)) continue;
      Image copy = *r.frame;
      copy.X = r.x;
      copy.Y = r.y;
      return copy;
    }
    Read fresh;
    auto img = read(win, [&](int64_t w, int64_t h) {
      fresh.width = w;
      fresh.height = h;
      fresh.part = part(w, h);
      return fresh.part;
    });
    if (!img) return img;
    fresh.at = now;
    fresh.x = img->X;
    fresh.y = img->Y;
    fresh.frame = HoldFrame(*img, budget);
    if (fresh.frame) reads->recent.push_back(std::move(fresh));
    return img;
  };
}

}  // namespace ombrel::vision
