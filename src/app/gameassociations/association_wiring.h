// The association store as the application creates it: over the account service, the profile
// store (which takes the store's projection of every profile) and the game library.
#pragma once

#include <memory>

#include "app/auth/service.h"
#include "app/gameassociations/game_association_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/profiles/profile_store.h"

namespace ombrel::app {

std::shared_ptr<GameAssociationService> NewWiredGameAssociationService(
    std::filesystem::path config_dir, AuthService* auth, std::shared_ptr<ProfileService> profiles,
    std::shared_ptr<GameConfigService> configs, std::shared_ptr<GameDefinitionService> definitions);

}  // namespace ombrel::app
