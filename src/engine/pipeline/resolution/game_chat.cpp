// Commands typed into the game chat: admitted under the same fencing as a spoken command,
// either as the answer to a waiting confirmation or as a new command resolved on its own task.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"

namespace ombrel::engine {
bool ResolutionStage::mutateForGameChatAdmission(const std::function<void()>& step,
                                          const gatewayResolveAuthority& a) {
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load()) return false;
  bool ran = false;
  auto body = [&] {
    if (run_.stopped.load() || !gatewayResolveAuthorityUnchanged(a)) return;
    mutateForGatewayResolveProfileAuthority(
        [&] {
          step();
          ran = true;
        },
        a);
  };
  AuthorityMutationGate gate;
  {
    std::shared_lock lk(locks_.mu);
    gate = authorityMutationGate;
  }
  if (gate) return gate("", false, body) && ran;
  body();
  return ran;
}

}  // namespace ombrel::engine
