#include "base/free_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;

// Waits up to 5 s for the releaser to have run `n` times.
bool ReleasedTimes(QuietReleaser& r, uint64_t n) {
  for (auto t0 = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t0 < 5s;) {
    if (r.Releases() >= n) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(QuietReleaserTest, ABurstOfRequestsReleasesOnceAfterTheLast) {
  using SteadyClock = std::chrono::steady_clock;
  constexpr auto kQuiet = 200ms;
  std::mutex mu;
  std::vector<SteadyClock::time_point> requests, releases;
  QuietReleaser r(kQuiet, [&] {
    std::lock_guard lk(mu);
    releases.push_back(SteadyClock::now());
  });
  EXPECT_EQ(r.Releases(), 0u);  // nothing until asked
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lk(mu);
      requests.push_back(SteadyClock::now());
    }
    r.Request();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ReleasedTimes(r, 1));
  std::this_thread::sleep_for(2 * kQuiet);
  std::lock_guard lk(mu);
  // Each release comes a whole quiet period after the latest request before it, and the last
  // one after the last request; a burst releases once, plus once per gap in it that was itself
  // a quiet period (only a stalled machine makes one).
  size_t gaps = 0;
  for (size_t i = 1; i < requests.size(); ++i) gaps += requests[i] - requests[i - 1] >= kQuiet;
  ASSERT_FALSE(releases.empty());
  EXPECT_LE(releases.size(), 1 + gaps);
  EXPECT_GT(releases.back(), requests.back());
  for (const auto at : releases) {
    auto before = std::find_if(requests.rbegin(), requests.rend(), [&](auto t) { return t < at; });
    ASSERT_NE(before, requests.rend());
    EXPECT_GE(at - *before, kQuiet);
  }
  EXPECT_EQ(r.Releases(), releases.size());
}

TEST(QuietReleaserTest, GoingAwayDropsARequestStillDueAndWaitsForARunningRelease) {
  std::atomic<int> released{0};
  const auto t0 = std::chrono::steady_clock::now();
  {
    QuietReleaser r(10s, [&] { ++released; });
    r.Request();
    std::this_thread::sleep_for(50ms);  // its thread is waiting out the quiet period
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not the 10 s
  EXPECT_EQ(released.load(), 0);

  std::atomic<bool> inside{false}, finished{false};
  {
    QuietReleaser r(0ms, [&] {
      inside = true;
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    r.Request();
    while (!inside) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(finished.load());
}

TEST(QuietReleaserTest, TheProcessReleaserCanBeAskedFromManyThreads) {
  std::vector<std::jthread> askers;
  for (int i = 0; i < 8; ++i) {
    askers.emplace_back([] {
      for (int j = 0; j < 100; ++j) ReleaseFreeMemoryWhenQuiet();
    });
  }
}

}  // namespace
}  // namespace ombrel::base
