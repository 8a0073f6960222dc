#include "engine/vision/watcher/held_frames.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ombrel::vision {
namespace {

struct Pool {
  std::mutex mu;
  // Keyed by a hash of size and pixels; a frame nobody keeps any more expires by itself.
  std::unordered_multimap<size_t, std::weak_ptr<const Image>> frames;
  // The pixels of the frames kept now; a frame let go takes its own off, without `mu` (it may be
  // let go under it).
  std::atomic<size_t> bytes{0};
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

}  // namespace

std::shared_ptr<const Image> HoldFrame(const Image& img, size_t budget) {
  const size_t key = frameKey(img);
  Pool& p = pool();
  std::lock_guard lk(p.mu);
  auto [first, last] = p.frames.equal_range(key);
  for (auto it = first; it != last;) {
    if (auto held = it->second.lock()) {
      if (samePixels(*held, img)) return held;
      ++it;
    } else {
      it = p.frames.erase(it);
    }
  }
  const size_t size = img.Pixels.size();
  if (budget > 0 && p.bytes + size > budget) return nullptr;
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

size_t HeldFrameBytes() { return pool().bytes; }

}  // namespace ombrel::vision
