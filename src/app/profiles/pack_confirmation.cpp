#include "app/profiles/pack_confirmation.h"

#include <algorithm>

namespace ombrel::app {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

NullableList<std::string> defaultConfirmActionsForGame(const GameConfigSource& games,
                                                       const std::string& game_id) {
  NullableList<std::string> out;
  if (!games) return out;
  if (std::optional<ProfileGameConfig> cfg = games(game_id)) out = cfg->DefaultConfirmActions;
  out.MarkPresent();
  return out;
}

bool reconcilePackConfirmations(Profile& p, const std::vector<std::string>& defaults) {
  if (p.PackConfirmationState &&
      static_cast<const std::vector<std::string>&>(p.PackConfirmationState->Defaults) == defaults) {
    return false;
  }
  PackConfirmationState state;
  if (p.PackConfirmationState) {
    state = *p.PackConfirmationState;
  } else {
    // At the first reconciliation the existing list counts as the user's own choice.
    for (const std::string& a : p.AlwaysConfirmActions) state.Overrides[a] = true;
  }
  state.Defaults = defaults;
  state.Defaults.MarkPresent();

  NullableList<std::string> next;
  auto append = [&next](const std::string& a) {
    if (!Contains(next, a)) next.push_back(a);
  };
  for (const std::string& a : p.AlwaysConfirmActions) {
    auto o = state.Overrides.find(a);
    if (o != state.Overrides.end() ? o->second : Contains(defaults, a)) append(a);
  }
  for (const std::string& a : defaults) {
    auto o = state.Overrides.find(a);
    if (o == state.Overrides.end() || o->second) append(a);
  }
  p.PackConfirmationState = std::move(state);
  p.AlwaysConfirmActions = std::move(next);
  return true;
}

bool reconcileCurrentPackConfirmations(Profile& p, const GameConfigSource& games) {
  if (!games) return false;
  std::optional<ProfileGameConfig> cfg = games(p.GameID);
  if (!cfg || cfg->Disabled) return false;
  return reconcilePackConfirmations(p, cfg->DefaultConfirmActions);
}

void recordProfileConfirmationEdit(Profile& next, const Profile& previous,
                                   const GameConfigSource& games) {
  std::optional<PackConfirmationState> state = previous.PackConfirmationState;
  if (!state) {
    Profile copy = cloneProfileForCoordinator(previous);
    reconcileCurrentPackConfirmations(copy, games);
    state = copy.PackConfirmationState;
  }
  if (!state) {
    state = PackConfirmationState{};
    state->Defaults.MarkAbsent();
  }
  for (const std::string& a : previous.AlwaysConfirmActions) {
    if (!Contains(next.AlwaysConfirmActions, a)) state->Overrides[a] = false;
  }
  for (const std::string& a : next.AlwaysConfirmActions) {
    if (!Contains(previous.AlwaysConfirmActions, a)) state->Overrides[a] = true;
  }
  next.PackConfirmationState = std::move(state);
}

}  // namespace ombrel::app
