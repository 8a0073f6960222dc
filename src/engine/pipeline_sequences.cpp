// Profile sequences run by the pipeline. Not built yet: nothing is dispatched.
#include "engine/pipeline.h"

namespace ombrel::engine {

void Pipeline::CancelSequence() {}

bool Pipeline::dispatchSequenceForOperation(const std::string&, const naturalCommandRef&,
                                            const std::vector<gatewayResolveAuthority>&) {
  return false;
}

}  // namespace ombrel::engine
