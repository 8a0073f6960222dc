#include "app/voiceengine/speech/personality_prompts.h"

#include "app/personalities/personality_service.h"
#include "base/text/unicode.h"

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

}  // namespace

std::string getPersonalityPrompt(PersonalityService* personalities,
                                 const GamePersonalityLookup& games, const std::string& raw_id) {
  const std::string id(base::TrimUnicodeSpace(raw_id));
  if (id.empty()) return "";
  if (std::optional<Personality> p = findPersonality(personalities, id))
    return std::string(base::TrimUnicodeSpace(p->Prompt));
  if (std::optional<GamePersonalityPrompt> g = games ? games(id) : std::nullopt)
    return std::string(base::TrimUnicodeSpace(g->Prompt));
  return "";
}

std::string getVisionPersonalityPrompt(PersonalityService* personalities,
                                       const GamePersonalityLookup& games,
                                       const std::string& raw_id) {
  if (std::string prompt = getPersonalityPrompt(personalities, games, raw_id); !prompt.empty()) {
    return prompt;
  }
  const std::string id(base::TrimUnicodeSpace(raw_id));
  if (id.empty()) return "";
  if (std::optional<Personality> p = findPersonality(personalities, id))
    return std::string(base::TrimUnicodeSpace(p->Tone));
  if (std::optional<GamePersonalityPrompt> g = games ? games(id) : std::nullopt) {
    return std::string(base::TrimUnicodeSpace(g->Description));
  }
  return "";
}

}  // namespace ombrel::app
