// How much processor time and memory the application uses: its own process and every process
// it started, directly or not. Measured when the UI asks; the processor share covers the time
// since the previous question.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/error.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

struct ResourceUsageSnapshot {
  bool Available = false;   // "available"
  double CPUPercent = 0;    // "cpuPercent"
  uint64_t MemoryMB = 0;    // "memoryMb"
};

struct resourceProcessSample {
  uint32_t PID = 0;
  uint32_t ParentPID = 0;
  uint64_t CPUTime100ns = 0;
  uint64_t MemoryBytes = 0;
};

struct resourceSystemSample {
  uint32_t RootPID = 0;
  std::chrono::steady_clock::time_point Timestamp{};
  int LogicalCPUs = 0;
  std::vector<resourceProcessSample> Processes;
};

class resourceUsageSampler {
 public:
  virtual ~resourceUsageSampler() = default;
  virtual base::Result<resourceSystemSample> Sample() = 0;
};

// The processes reachable from root through parent links, each once (cycles end).
std::map<uint32_t, resourceProcessSample> resourceProcessTree(
    const std::vector<resourceProcessSample>& samples, uint32_t root);
double calculateResourceCPUPercent(const resourceSystemSample& previous,
                                   const resourceSystemSample& current);

// The sampler of this machine, rooted at this process.
std::unique_ptr<resourceUsageSampler> newPlatformResourceUsageSampler();

class ResourceUsageService {
 public:
  ResourceUsageService();
  explicit ResourceUsageService(std::unique_ptr<resourceUsageSampler> sampler);
  // Never fails: unavailable when nothing could be measured.
  ResourceUsageSnapshot GetResourceUsage();

 private:
  std::mutex mu;
  std::unique_ptr<resourceUsageSampler> sampler;
  resourceSystemSample last;
  bool hasLast = false;
};

void BindResourceUsageService(platform::BridgeTable& table, ResourceUsageService& service);

}  // namespace ombrel::app
