// What the resolver tells other services about the loaded owner's context: the current
// composite of an action, and the game content that correction sync may send.
#include <stdexcept>

#include "engine/resolver/learned/composite_actions.h"
#include "base/text/trim.h"
#include "engine/resolver/content_authority.h"
#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {

CurrentComposite FastTrackResolver::CurrentCompositeForAction(const CacheOwnerScope& scope,
                                                              const std::string& action_id) {
  std::shared_lock lock(s_->mu);
  if (!scope.valid() || !(scope == s_->cacheScope)) return {};
  return currentCompositeOf(s_->hashInput, base::TrimUnicodeSpace(action_id));
}

base::Result<std::optional<gateway::ResolvePolicyRequest>>
FastTrackResolver::CorrectionContentContext(
    const std::string& profile_id, const std::string& input_policy_id) {
  std::shared_lock lock(s_->mu);
  try {
    return correctionContentContext(s_->hashInput, s_->profileID, s_->inputPolicyID, profile_id,
                                    input_policy_id);
  } catch (const std::logic_error& e) {
    // The bindings were checked when the cache was loaded; report rather than stop if not.
    return base::Failf("correction content context: {}", e.what());
  }
}

}  // namespace ombrel::resolver
