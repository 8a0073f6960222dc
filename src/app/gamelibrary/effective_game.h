// Composition of one stored definition stack into what the rest of the system uses: the
// effective GameConfig, the summaries of its effective actions, and a publish step that makes
// the bindings serve the effective definition and the runtime snapshot answer with the new
// configuration. Composition changes nothing; the caller publishes after it persisted.
#pragma once

#include <functional>
#include <vector>

#include "app/gamelibrary/definition_model.h"
#include "bindings/definitions/game_defaults_service.h"

namespace ombrel::app {

struct PreparedEffectiveGame {
  GameConfig game{};
  std::vector<bindings::ActionSummary> actions{};
  std::function<void()> publish{};
};

base::Result<PreparedEffectiveGame> prepareEffective(const storedGameDefinitionStack& stack,
                                                     bindings::GameDefinitionCatalogue* definitions);

}  // namespace ombrel::app
