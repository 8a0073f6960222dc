// Keeping a profile's always-confirm list in step with its game's default confirm actions
// without undoing the user's choices: an action the user added stays, one the user removed
// stays removed, a withdrawn default leaves unless chosen, a new default joins unless removed.
// Pure functions: they change only the profile they are given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/profile.h"

namespace ombrel::app {

// The effective configuration of a game as the game library gives it (fields read here).
struct ProfileGameConfig {
  bool Disabled = false;                          // "disabled"
  std::vector<std::string> DefaultConfirmActions{};  // "defaultConfirmActions", in order
};
// The game library's runtimeEffectiveGameConfig: a copy of the game's effective configuration,
// none when unknown. Must not call the profile store.
using GameConfigSource = std::function<std::optional<ProfileGameConfig>(const std::string& game_id)>;

// A new copy of the game's default confirm actions; an empty (present) list when the game is
// unknown, has none, or there is no lookup.
NullableList<std::string> defaultConfirmActionsForGame(const GameConfigSource& games,
                                                       const std::string& game_id);

// Merges defaults into p; true when p's state changed.
bool reconcilePackConfirmations(Profile& p, const std::vector<std::string>& defaults);
// With the current defaults of p's game; false, nothing changed, for an unknown or disabled game.
bool reconcileCurrentPackConfirmations(Profile& p, const GameConfigSource& games);
// Records in next's state the user's edit that turned previous's list into next's list.
void recordProfileConfirmationEdit(Profile& next, const Profile& previous,
                                   const GameConfigSource& games);

}  // namespace ombrel::app
