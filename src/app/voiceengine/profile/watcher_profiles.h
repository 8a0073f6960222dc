// What the screen watchers' profile and binding-set switches need of the profile store and the
// application's profile transitions, as one small interface: the start-up code hands the
// service an adapter over App and the profile store; tests hand a fake.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/voiceengine/collaborators.h"
#include "base/errors/error.h"

namespace ombrel::app {

class watcherProfileCoordinator {
 public:
  virtual ~watcherProfileCoordinator() = default;
  // The profiles the current account may read, in store order.
  virtual std::vector<Profile> visibleProfiles() = 0;
  // The profile's binding sets as (ID, name), in its order; none when the profile is absent.
  virtual std::optional<std::vector<std::pair<std::string, std::string>>> bindingSets(
      const std::string& profileID) = 0;
  // App's ActivateProfile: takes the profile-transition lock.
  virtual base::Error activateProfile(const std::string& profileID) = 0;
  // App's runtime-aware mutation of the profile with the store's SetActiveBindingSet: takes
  // the profile-transition lock.
  virtual base::Error setActiveBindingSet(const std::string& profileID, const std::string& setID) = 0;
};

}  // namespace ombrel::app
