#include "app/resourceusage/resource_usage_service.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>

#include "platform/desktop/processes.h"

namespace ombrel::app {

std::map<uint32_t, resourceProcessSample> resourceProcessTree(
    const std::vector<resourceProcessSample>& samples, uint32_t root) {
  std::map<uint32_t, resourceProcessSample> index;
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& s : samples) {
    if (s.PID == 0) continue;
    index[s.PID] = s;
  }
  for (const auto& s : samples) {
    if (s.PID != 0) children[s.ParentPID].push_back(s.PID);
  }
  std::map<uint32_t, resourceProcessSample> tree;
  if (!index.count(root)) return tree;
  std::deque<uint32_t> work{root};
  while (!work.empty()) {
    uint32_t pid = work.front();
    work.pop_front();
    if (tree.count(pid) || !index.count(pid)) continue;
    tree[pid] = index[pid];
    for (uint32_t c : children[pid]) work.push_back(c);
  }
  return tree;
}

double calculateResourceCPUPercent(const resourceSystemSample& previous,
                                   const resourceSystemSample& current) {
  if (previous.RootPID == 0 || current.RootPID == 0 || previous.RootPID != current.RootPID) {
    return 0;
  }
  double elapsed =
      std::chrono::duration<double>(current.Timestamp - previous.Timestamp).count();
  if (elapsed <= 0) return 0;
  auto before = resourceProcessTree(previous.Processes, previous.RootPID);
  auto now = resourceProcessTree(current.Processes, current.RootPID);
  uint64_t sum = 0;
  for (const auto& [pid, s] : now) {
    auto it = before.find(pid);
    if (it != before.end() && s.CPUTime100ns >= it->second.CPUTime100ns) {
      sum += s.CPUTime100ns - it->second.CPUTime100ns;
    }
  }
  int cpus = current.LogicalCPUs >= 1 ? current.LogicalCPUs : platform::LogicalProcessors();
  if (cpus <= 0 || sum == 0) return 0;
  double share = (static_cast<double>(sum) / 1e7) / (elapsed * cpus) * 100;
  return std::clamp(share, 0.0, 100.0);
}

namespace {

class ProcResourceSampler final : public resourceUsageSampler {
 public:
  explicit ProcResourceSampler(uint32_t root) : root_(root) {}
  base::Result<resourceSystemSample> Sample() override {
    if (root_ == 0) return base::Failf("resource usage root process unavailable");
    auto all = TRY(platform::ListProcesses());
    resourceSystemSample out;
    out.RootPID = root_;
    for (const auto& p : all) {
      out.Processes.push_back({static_cast<uint32_t>(p.pid), static_cast<uint32_t>(p.ppid),
                               p.cpu_time_100ns, p.memory_bytes});
    }
    if (resourceProcessTree(out.Processes, root_).empty()) {
      return base::Failf("resource usage root process {} not found", root_);
    }
    out.Timestamp = std::chrono::steady_clock::now();
    out.LogicalCPUs = platform::LogicalProcessors();
    return out;
  }

 private:
  uint32_t root_;
};

}  // namespace

std::unique_ptr<resourceUsageSampler> newPlatformResourceUsageSampler() {
  return std::make_unique<ProcResourceSampler>(static_cast<uint32_t>(::getpid()));
}

ResourceUsageService::ResourceUsageService() : sampler(newPlatformResourceUsageSampler()) {}
ResourceUsageService::ResourceUsageService(std::unique_ptr<resourceUsageSampler> s)
    : sampler(std::move(s)) {}

ResourceUsageSnapshot ResourceUsageService::GetResourceUsage() {
  if (!sampler) return {};
  auto sample = sampler->Sample();
  if (!sample) return {};
  auto tree = resourceProcessTree(sample->Processes, sample->RootPID);
  if (tree.empty()) return {};
  uint64_t memory = 0;
  for (const auto& [pid, s] : tree) memory += s.MemoryBytes;
  double share = 0;
  {
    std::lock_guard lk(mu);
    if (hasLast) share = calculateResourceCPUPercent(last, *sample);
    last = std::move(*sample);
    hasLast = true;
  }
  return {true, share, static_cast<uint64_t>(std::llround(static_cast<double>(memory) / 1048576.0))};
}

void BindResourceUsageService(platform::BridgeTable& table, ResourceUsageService& service) {
  table.Bind("ResourceUsageService", "GetResourceUsage",
             [&service](const nlohmann::json&) -> base::Result<nlohmann::json> {
               auto s = service.GetResourceUsage();
               return nlohmann::json{{"available", s.Available},
                                     {"cpuPercent", s.CPUPercent},
                                     {"memoryMb", s.MemoryMB}};
             });
}

}  // namespace ombrel::app
