// The community layer of a community game's definition stack: the base layer built from the
// installed pack, and the checks that keep anybody but the community service from adding,
// changing or dropping it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/gamelibrary/community_installation.h"
#include "app/gamelibrary/definition_model.h"
#include "gamepack/pack.h"

namespace ombrel::app {

// The pack's definition written for the community game; the pack's own game stays in the
// settings as the definition game.
base::Result<GameDefinitionLayer> communityBaseLayer(std::string_view game_id, const gamepack::Pack& pack);

// A stored layer whose source is "community" must be exactly what the stored pack gives.
base::Error validateCommunityBase(const storedGameDefinitionStack& s, const GameDefinitionLayer& layer);

// A user save may switch the community layer on or off and move it, nothing else.
base::Error validateCommunityLayerEdit(const std::vector<GameDefinitionLayer>& layers,
                                       const storedGameDefinitionStack& stored);

// The stack's community record; none when it has none or it does not read.
std::optional<CommunityInstallation> stackCommunityRecord(const storedGameDefinitionStack& s);

}  // namespace ombrel::app
