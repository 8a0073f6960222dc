#include "engine/vision/watcher/held_frames.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ombrel::vision {

struct FrameClaim {
  ~FrameClaim();
  uint64_t queued = 0;  // its place in the queue (0: not waiting); guarded by the pool's lock
  int servedSteps = 0;  // steps it kept room while others waited; guarded by the pool's lock
};

namespace {

struct Pool {
  std::mutex mu;
  // Keyed by a hash of size and pixels; a frame nobody keeps any more expires by itself.
  std::unordered_multimap<size_t, std::weak_ptr<const Image>> frames;
  // The pixels of the frames kept now; a frame let go takes its own off, without `mu` (it may be
  // let go under it).
  std::atomic<size_t> bytes{0};
  // The watchers waiting for room, first come first: each with the size of the frame it asked
  // to keep.
  struct Waiter {
    FrameClaim* claim;
    size_t size;
  };
  std::map<uint64_t, Waiter> queue;
  uint64_t nextPlace = 1;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: watchers may still release frames at exit
  return *p;
}

size_t frameKey(const Image& img) {
  const std::string_view bytes(reinterpret_cast<const char*>(img.Pixels.data()), img.Pixels.size());
  size_t h = std::hash<std::string_view>{}(bytes);
  h ^= std::hash<int64_t>{}(img.Width) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

bool samePixels(const Image& a, const Image& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Pixels.size() == b.Pixels.size() &&
         (a.Pixels.empty() || std::memcmp(a.Pixels.data(), b.Pixels.data(), a.Pixels.size()) == 0);
}

// p.mu held.
void leaveQueue(Pool& p, FrameClaim& claim) {
  if (claim.queued == 0) return;
  p.queue.erase(claim.queued);
  claim.queued = 0;
}

}  // namespace

FrameClaim::~FrameClaim() {
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  leaveQueue(p, *this);
}

std::shared_ptr<FrameClaim> NewFrameClaim() { return std::make_shared<FrameClaim>(); }

std::shared_ptr<const Image> HoldFrame(const Image& img, size_t budget, FrameClaim* claim, size_t alongside) {
  const size_t key = frameKey(img);
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  auto [first, last] = p.frames.equal_range(key);
  for (auto it = first; it != last;) {
    if (auto held = it->second.lock()) {
      if (samePixels(*held, img)) {
        // Still to ask for the frame kept alongside, it keeps its place meanwhile.
        if (claim && alongside == 0) leaveQueue(p, *claim);
        return held;
      }
      ++it;
    } else {
      it = p.frames.erase(it);
    }
  }
  const size_t size = img.Pixels.size();
  if (budget > 0) {
    const size_t asked = size + alongside;
    if (asked > budget) return nullptr;
    // The room those queued before it wait for is theirs.
    size_t ahead = 0;
    for (const auto& [place, w] : p.queue) {
      if (claim && claim->queued != 0 && place >= claim->queued) break;
      ahead += w.size;
    }
    if (p.bytes + ahead + asked > budget) {
      if (claim) {
        if (claim->queued == 0) claim->queued = p.nextPlace++;
        p.queue[claim->queued] = {claim, asked};
      }
      return nullptr;
    }
  }
  if (claim && alongside == 0) {
    leaveQueue(p, *claim);
    claim->servedSteps = 0;
  }
  std::shared_ptr<const Image> held(new Image{img.Width, img.Height, img.Pixels, 0, 0}, [size](const Image* f) {
    delete f;
    pool().bytes -= size;
  });
  p.bytes += size;
  p.frames.emplace(key, held);
  // Entries of frames let go under other keys are swept now and then, so the table stays small.
  if (p.frames.size() > 256) {
    std::erase_if(p.frames, [](const auto& e) { return e.second.expired(); });
  }
  return held;
}

bool YieldFrameRoom(FrameClaim& claim, size_t budget) {
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  if (budget == 0 || p.queue.empty() || claim.queued != 0) {
    claim.servedSteps = 0;
    return false;
  }
  // The first in the queue is served once there is room for it: until then, the watchers that
  // kept room longest give it up, one a step.
  const size_t used = p.bytes;
  if (used <= budget && budget - used >= p.queue.begin()->second.size) return false;
  if (++claim.servedSteps < kFrameTurnSteps) return false;
  claim.servedSteps = 0;
  return true;
}

bool StandAsideFromFrameRoom(FrameClaim& claim, size_t budget) {
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  leaveQueue(p, claim);
  claim.servedSteps = 0;
  if (budget == 0 || p.queue.empty()) return false;
  const size_t used = p.bytes;
  return used > budget || budget - used < p.queue.begin()->second.size;
}

bool WaitsForFrameRoom(const FrameClaim& claim) {
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  return claim.queued != 0;
}

size_t HeldFrameBytes() { return pool().bytes; }

}  // namespace ombrel::vision
