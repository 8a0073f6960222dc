// Turning a catch-all ("custom") profile group into a local game definition of its own: the
// group's associations and profiles move to the new game as one commit, undone when the
// profile side fails.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/profiles/profile_store.h"

namespace ombrel::app {

class LegacyGameConversion {
 public:
  LegacyGameConversion(std::shared_ptr<GameAssociationService> associations, std::shared_ptr<ProfileService> profiles,
                       std::shared_ptr<GameDefinitionService> definitions,
                       std::function<void(const std::string& profile_id)> profileUpdated = {});

  // The game definitions of the profile's game, converting a custom profile's group first.
  // The plan and the commit run under transition (this object's own lock when none is given);
  // the runtime refresh and the announcements after it run without it, since the definition
  // change handler takes the caller's transition lock itself.
  base::Result<GameDefinitionStack> CreateGameDefinitionsForProfile(const std::string& profile_id,
                                                                    std::mutex* transition = nullptr);

 private:
  std::mutex mu_;
  std::shared_ptr<GameAssociationService> associations_;
  std::shared_ptr<ProfileService> profiles_;
  std::shared_ptr<GameDefinitionService> definitions_;
  std::function<void(const std::string&)> profileUpdated_;
};

}  // namespace ombrel::app
