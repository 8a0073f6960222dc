#include "configversion/legacy_ids.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ombrel::configversion {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kGames{{
    {"Star Citizen", "star-citizen"},
    {"Elite Dangerous", "elite-dangerous"},
    {"Ready or Not", "ready-or-not"},
    {"DCS World", "dcs-world"},
    {"Microsoft Flight Simulator 2024", "msfs-2024"},
    {"Arma Reforger", "arma-reforger"},
    {"Custom / Other", "custom"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPersonalityRenames{{
    {"uee_navy", "fleet_officer"},
    {"nine_tails", "frontier_outlaw"},
    {"aegis_tactical", "combat_systems"},
    {"origin_luxury", "first_class_host"},
    {"drake_gritty", "deck_mechanic"},
    {"rsi_classic", "trailblazer"},
}};

constexpr std::array<std::string_view, 15> kBuiltInPersonalities{
    "default",       "default-lite",    "tactical",       "copilot",          "ship-ai",
    "comedian",      "sarcastic",       "whatever",       "rogue-ai",         "fleet_officer",
    "frontier_outlaw", "combat_systems", "first_class_host", "deck_mechanic", "trailblazer",
};

// Eight Piper voices and one voice each of three cloud providers.
constexpr std::array<std::string_view, 11> kRetiredVoices{
    "piper-lessac-medium",  "piper-hfc_female-medium", "piper-kristin-medium", "piper-joe-medium",
    "piper-alan-medium",    "piper-norman-medium", "piper-kusal-medium",   "piper-davefx-x-low",
    "gemini-kore",          "mistral-nova",        "xai-eve-calm",
};

template <typename Table>
std::optional<std::string_view> Lookup(const Table& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

template <typename List>
bool Contains(const List& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

std::optional<std::string_view> GameIDForDisplayName(std::string_view name) {
  return Lookup(kGames, name);
}

bool supportedAutomaticDiscoveryGame(std::string_view game_id) {
  if (game_id.empty() || game_id == "custom") return false;
  return std::any_of(kGames.begin(), kGames.end(),
                     [&](const auto& g) { return g.second == game_id; });
}

std::optional<std::string_view> RenamedPersonalityID(std::string_view old_id) {
  return Lookup(kPersonalityRenames, old_id);
}

bool isBuiltInPersonalityID(std::string_view id) { return Contains(kBuiltInPersonalities, id); }

bool isRetiredBuiltInVoiceID(std::string_view id) { return Contains(kRetiredVoices, id); }

std::span<const std::string_view> RetiredVoiceIDs() { return kRetiredVoices; }

}  // namespace ombrel::configversion
