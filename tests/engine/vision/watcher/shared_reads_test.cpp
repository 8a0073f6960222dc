// Reads of one window shared by its watchers: one read serves the same part of the same window
// within the window of time, and nothing else (another part, another window, a failure, later).
#include <gtest/gtest.h>

#include <thread>

#include "base/time/fake_clock.h"
#include "engine/vision/watcher/held_frames.h"
#include "engine/vision/watcher/shared_reads.h"

namespace ombrel::vision {
namespace {

struct Source {
  int reads = 0;
  uint8_t shade = 10;
  bool fail = false;
  base::Result<Image> operator()(uint64_t, const WindowPartFunc& part) {
    ++reads;
    if (fail) return base::Failf("window 7 is minimised");
    auto b = part(64, 32);
    const int64_t w = b ? b->Width() : 64, h = b ? b->Height() : 32;
    return Image{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), shade++), b ? b->x0 : 0, b ? b->y0 : 0};
  }
};

WindowPartFunc Part(int64_t x0) {
  return [x0](int64_t, int64_t h) { return std::optional<Bounds>(Bounds{x0, 0, x0 + 16, h}); };
}

TEST(SharedWindowReads, WatchersOfOneWindowShareOneReadAndOneHeldFrame) {
  base::FakeClock clock;
  auto src = std::make_shared<Source>();
  auto read = ShareWindowPartReads([src](uint64_t w, const WindowPartFunc& p) { return (*src)(w, p); }, &clock,
                                   std::chrono::seconds(1));
  auto a = read(7, Part(16));
  clock.Advance(std::chrono::milliseconds(900));
  auto b = read(7, Part(16));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(src->reads, 1);
  EXPECT_EQ(b->Pixels, a->Pixels);
  EXPECT_EQ(b->X, 16);  // where the part lies, as the read gave it
  // The frame the cache keeps is the one the watchers keep.
  EXPECT_EQ(HoldFrame(*a).get(), HoldFrame(*b).get());

  struct Case {
    const char* what;
    uint64_t window;
    int64_t part;
    std::chrono::milliseconds later;
  };
  for (Case c : {Case{"another part", 7, 32, std::chrono::milliseconds(0)},
                 Case{"another window", 8, 16, std::chrono::milliseconds(0)},
                 Case{"after the window of time", 7, 16, std::chrono::milliseconds(1200)}}) {
    const int before = src->reads;
    clock.Advance(c.later);
    auto r = read(c.window, Part(c.part));
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(src->reads, before + 1) << c.what;
  }
  // A failure is no frame: the next watcher reads for itself.
  src->fail = true;
  clock.Advance(std::chrono::seconds(2));
  EXPECT_FALSE(read(7, Part(16)));
  EXPECT_FALSE(read(7, Part(16)));
  EXPECT_EQ(src->reads, 6);
}

TEST(SharedWindowReads, WatchersReadingAtOnceWaitForTheOneRead) {
  base::FakeClock clock;
  std::atomic<int> reads{0};
  auto read = ShareWindowPartReads(
      [&](uint64_t, const WindowPartFunc& part) -> base::Result<Image> {
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto b = part(64, 32);
        return Image{b->Width(), b->Height(), std::vector<uint8_t>(static_cast<size_t>(b->Width() * b->Height() * 4), 1)};
      },
      &clock, std::chrono::seconds(1));
  std::vector<std::thread> watchers;
  for (int i = 0; i < 5; ++i) watchers.emplace_back([&] { EXPECT_TRUE(read(7, Part(0))); });
  for (auto& t : watchers) t.join();
  EXPECT_EQ(reads.load(), 1);
}

}  // namespace
}  // namespace ombrel::vision
