// Which games may take in what game discovery found: a readable definition, and for a
// community game an installation that is enabled and usable.
#include <nlohmann/json.hpp>

#include "app/gamelibrary/definition_service.h"

namespace ombrel::app {
namespace {

bool communityInstallationUsable(const std::string& record) {
  const nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
  if (!j.is_object()) return false;
  for (const char* flag : {"revoked", "unavailable", "uninstalled", "incompatible"}) {
    if (auto it = j.find(flag); it != j.end() && it->is_boolean() && it->get<bool>()) return false;
  }
  if (auto it = j.find("status"); it != j.end() && it->is_string()) {
    const std::string status = it->get<std::string>();
    if (status == "revoked" || status == "unavailable" || status == "uninstalled" || status == "incompatible") {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_lock<std::mutex> GameDefinitionService::lockForDiscoveryAdmission() { return std::unique_lock(mu); }

bool GameDefinitionService::discoveryAdmittedLocked(const std::string& game_id) {
  auto stack = stackLocked(game_id);
  if (!stack) return false;
  if (stack->Origin != "community") return true;
  if (stack->Community.empty() || stack->CommunityDisabled) return false;
  return communityInstallationUsable(stack->Community);
}

}  // namespace ombrel::app
