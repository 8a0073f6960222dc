// Identifiers that older files may hold and the steps rewrite: game display names of the first
// profiles, renamed personalities and voices that are no longer offered.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::configversion {

// The voice that replaces every retired voice: the catalogue's default.
inline constexpr std::string_view kDefaultVoiceID = "piper-amy-medium";
// The retired Piper voice that was replaced on its own, after the eleven others.
inline constexpr std::string_view kLastRetiredVoiceID = "piper-libritts_r-medium";

// The game ID of a display name ("Elite Dangerous" gives "elite-dangerous"), compared exactly.
std::optional<std::string_view> GameIDForDisplayName(std::string_view name);
// Whether a (trimmed, lower-case) game ID is one of those games, "custom" excluded.
bool supportedAutomaticDiscoveryGame(std::string_view game_id);

// The new ID of a renamed personality ("rsi_classic" gives "trailblazer").
std::optional<std::string_view> RenamedPersonalityID(std::string_view old_id);
// One of the fifteen built-in personality IDs of the time.
bool isBuiltInPersonalityID(std::string_view id);

// One of the eleven voices retired together (compared exactly).
bool isRetiredBuiltInVoiceID(std::string_view id);
std::span<const std::string_view> RetiredVoiceIDs();

}  // namespace ombrel::configversion
