#include "app/voiceengine/speech/personality_prompts.h"

#include "app/personalities/personality_service.h"
#include "base/unicode.h"

namespace ombrel::app {
namespace {

std::optional<Personality> findPersonality(PersonalityService* personalities,
                                           const std::string& id) {
  if (!personalities) return std::nullopt;
  for (Personality& p : personalities->GetPersonalities()) {
    if (p.ID == id) return std::move(p);
  }
  return std::nullopt;
}

std::string Trimmed(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }

}  // namespace

std::string getPersonalityPrompt(PersonalityService* personalities,
                                 const GamePersonalityLookup& games, const std::string& raw_id) {
  const std::string id = Trimmed(raw_id);
  if (id.empty()) return "";
  if (std::optional<Personality> p = findPersonality(personalities, id)) return Trimmed(p->Prompt);
  if (std::optional<GamePersonalityPrompt> g = games ? games(id) : std::nullopt) return Trimmed(g->Prompt);
  return "";
}

std::string getVisionPersonalityPrompt(PersonalityService* personalities,
                                       const GamePersonalityLookup& games,
                                       const std::string& raw_id) {
  if (std::string prompt = getPersonalityPrompt(personalities, games, raw_id); !prompt.empty()) {
    return prompt;
  }
  const std::string id = Trimmed(raw_id);
  if (id.empty()) return "";
  if (std::optional<Personality> p = findPersonality(personalities, id)) return Trimmed(p->Tone);
  if (std::optional<GamePersonalityPrompt> g = games ? games(id) : std::nullopt) {
    return Trimmed(g->Description);
  }
  return "";
}

}  // namespace ombrel::app
