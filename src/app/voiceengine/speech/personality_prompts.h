// The personality prompt handed to the gateway and the vision service: a personality of the
// personality service (built-in or the account's own) first, else a game's own personality
// from the game definitions.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ombrel::app {

class PersonalityService;

// A game personality as the game definitions hold it.
struct GamePersonalityPrompt {
  std::string Prompt{};
  std::string Description{};
};
using GamePersonalityLookup = std::function<std::optional<GamePersonalityPrompt>(const std::string& id)>;

// The trimmed prompt of the personality with that ID (possibly empty); empty for a blank ID.
std::string getPersonalityPrompt(PersonalityService* personalities,
                                 const GamePersonalityLookup& games, const std::string& id);
// The prompt when it is not blank; else the personality's tone, or the game personality's
// description, trimmed.
std::string getVisionPersonalityPrompt(PersonalityService* personalities,
                                       const GamePersonalityLookup& games, const std::string& id);

}  // namespace ombrel::app
