// Composite actions: two bound actions run as one command under one execution lease.
// Not built yet: every composite is refused.
#include "engine/pipeline.h"

namespace ombrel::engine {

bool Pipeline::compositeRequiresConfirmation(const std::string&, const std::string&,
                                             const std::string&) {
  return false;
}

bool Pipeline::waitForCompositeConfirmation(const std::string&, const naturalCommandRef&,
                                            const std::string&, const std::string&) {
  return false;
}

uint64_t Pipeline::beginCompositeExecution(const naturalCommandRef&,
                                           const std::vector<gatewayResolveAuthority>&) {
  return 0;
}

std::pair<std::string, base::Error> Pipeline::executeBoundedCompositeWithReceipt(
    const std::vector<std::string>&, std::optional<int64_t>, std::vector<gatewayResolveAuthority>) {
  return {"", ExecutionCanceled()};
}

}  // namespace ombrel::engine
