// The execution lease a command handler holds: finished when the handler's scope ends if the
// handler began it; a lease carried in by the command's authorities belongs to whoever took it.
#pragma once

#include <memory>
#include <vector>

#include "engine/execution/execution_lease.h"
#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

class commandLeaseRelease {
 public:
  commandLeaseRelease(std::shared_ptr<actionExecutionLease> lease,
                      const std::vector<gatewayResolveAuthority>& carriedIn)
      : lease_(std::move(lease)) {
    for (const auto& a : carriedIn) {
      if (a.execution == lease_) return;
    }
    owned_ = true;
  }
  ~commandLeaseRelease() {
    if (owned_ && lease_) lease_->finish();
  }
  commandLeaseRelease(const commandLeaseRelease&) = delete;
  commandLeaseRelease& operator=(const commandLeaseRelease&) = delete;

 private:
  std::shared_ptr<actionExecutionLease> lease_;
  bool owned_ = false;
};

}  // namespace ombrel::engine
