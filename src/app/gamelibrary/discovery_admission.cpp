// Which games may take in what game discovery found: a readable definition, and for a
// community game an installation record that is enabled and usable by the same rule that
// composition applies.
#include "app/gamelibrary/community_installation.h"
#include "app/gamelibrary/community_layer.h"
#include "app/gamelibrary/definition_service.h"

namespace ombrel::app {

std::unique_lock<std::mutex> GameDefinitionService::lockForDiscoveryAdmission() { return std::unique_lock(mu); }

bool GameDefinitionService::discoveryResourceAdmittedLocked(const std::string& game_id) {
  auto stack = stackLocked(game_id);
  if (!stack) return false;
  if (stack->Origin != "community") return true;
  if (stack->CommunityDisabled) return false;
  const std::optional<CommunityInstallation> record = stackCommunityRecord(*stack);
  return record && !communityInstallationUnavailable(&*record);
}

}  // namespace ombrel::app
