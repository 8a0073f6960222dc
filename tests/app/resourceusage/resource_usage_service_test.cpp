// Resource usage of the process tree: which processes count, the processor share between two
// questions, and the memory sum.
#include <gtest/gtest.h>

#include <deque>

#include "app/resourceusage/resource_usage_service.h"

namespace ombrel::app {
namespace {

class ScriptedSampler final : public resourceUsageSampler {
 public:
  base::Result<resourceSystemSample> Sample() override {
    if (samples.empty()) return base::Failf("no sample");
    auto s = samples.front();
    samples.pop_front();
    return s;
  }
  std::deque<resourceSystemSample> samples;
};

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSecond = 10'000'000;  // in 100 ns units

resourceSystemSample At(int seconds, std::vector<resourceProcessSample> processes) {
  return {1, Clock::time_point(std::chrono::seconds(seconds)), 2, std::move(processes)};
}

TEST(ResourceUsageTest, TheTreeFollowsChildrenOnceAndStopsAtCycles) {
  auto tree = resourceProcessTree({{1, 0}, {2, 1}, {3, 2}, {4, 9}, {9, 4}, {0, 1}}, 1);
  EXPECT_EQ(tree.size(), 3u);
  EXPECT_TRUE(tree.count(3));
  EXPECT_FALSE(tree.count(4));
  EXPECT_EQ(resourceProcessTree({{4, 9}, {9, 4}}, 4).size(), 2u);
  EXPECT_TRUE(resourceProcessTree({{2, 1}}, 1).empty());
}

TEST(ResourceUsageTest, ShareCoversTheTimeSinceThePreviousQuestion) {
  auto sampler = std::make_unique<ScriptedSampler>();
  auto* s = sampler.get();
  const uint64_t mib = 1048576;
  s->samples = {
      At(0, {{1, 0, 0, 10 * mib}}),
      // One second later: the root used half a second on one of two processors; a new child
      // adds its memory but nothing to the share.
      At(1, {{1, 0, kSecond / 2, 10 * mib}, {2, 1, 5 * kSecond, 3 * mib + mib / 2}}),
      At(1, {{1, 0, kSecond, 10 * mib}}),                      // same time: 0
      At(2, {{1, 0, 100 * kSecond, 10 * mib}}),                // capped at 100
  };
  ResourceUsageService service(std::move(sampler));
  auto first = service.GetResourceUsage();
  EXPECT_TRUE(first.Available);
  EXPECT_EQ(first.CPUPercent, 0);
  EXPECT_EQ(first.MemoryMB, 10u);
  auto second = service.GetResourceUsage();
  EXPECT_DOUBLE_EQ(second.CPUPercent, 25.0);
  EXPECT_EQ(second.MemoryMB, 14u);  // 13.5 rounds away from zero
  EXPECT_EQ(service.GetResourceUsage().CPUPercent, 0);
  EXPECT_EQ(service.GetResourceUsage().CPUPercent, 100);
  EXPECT_FALSE(service.GetResourceUsage().Available);  // the sampler fails
}

TEST(ResourceUsageTest, ThisProcessIsMeasured) {
  ResourceUsageService service;
  auto s = service.GetResourceUsage();
  EXPECT_TRUE(s.Available);
  EXPECT_GT(s.MemoryMB, 0u);
}

}  // namespace
}  // namespace ombrel::app
