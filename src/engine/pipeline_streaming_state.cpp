// The engine state as seen by one command. Streaming sessions are not built yet, so every
// operation uses the plain state machine.
#include "engine/pipeline.h"

namespace ombrel::engine {

void Pipeline::setStateForOperation(const naturalCommandRef&, EngineState next) { setState(next); }

bool Pipeline::transitionStateRevisionForOperation(
    uint64_t revision, EngineState from, EngineState to, const naturalCommandRef&,
    const std::vector<gatewayResolveAuthority>& authorities) {
  return transitionStateRevision(revision, from, to, authorities);
}

void Pipeline::finishStreamingResolve(const naturalCommandRef&) {}

}  // namespace ombrel::engine
