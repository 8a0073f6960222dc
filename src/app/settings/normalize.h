// The rules every loaded or replaced settings record is brought under. Normalisation never
// fails: a value outside its rule is replaced, never refused.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/settings.h"
#include "base/errors/error.h"
#include "engine/models/voice_config.h"

namespace ombrel::app {

// Normalises s in place; voices finds a voice by ID among the built-in voices, then the
// imported ones (an empty lookup finds none). Does nothing without a record.
void normalizeSettings(Settings* s, const models::VoiceLookup& voices);

std::vector<BlockedKeybindSetting> normalizeBlockedKeybindSettings(
    const std::vector<BlockedKeybindSetting>& given);
// Keeps the overrides of Piper voices that voices knows, with their numbers clamped.
std::map<std::string, VoiceOverrideSettings> normalizeVoiceOverrides(
    const std::map<std::string, VoiceOverrideSettings>& given, const models::VoiceLookup& voices);
PiperVoiceOverrideSettings clampPiperVoiceOverride(const PiperVoiceOverrideSettings& v);
// v when finite, positive and within [low, high]; the nearer bound outside it; fallback when
// v is not a finite number or is 0 or less.
double clampPositiveFloatDefault(double v, double low, double high, double fallback);

// The working overlay's position (one of nine) and opacity (10 to 100; 0 means 100).
std::string normalizeOverlayPosition(std::string_view position);
int64_t normalizeOverlayOpacity(int64_t opacity);

// Game-discovery folders, as Windows paths.
std::string cleanGameScanRoot(std::string_view folder);
std::string gameScanRootKey(std::string_view folder);
std::vector<std::string> normalizeGameScanRoots(const std::vector<std::string>& folders);
// The cleaned folder, or "game location is required" / "game location must be an absolute
// folder or drive".
base::Result<std::string> validateGameScanRoot(std::string_view folder);
// The longest game location that may be added (the longest path Windows knows).
inline constexpr size_t kMaxGameScanRootBytes = 32767;

// (catalogue code, known); a blank text gives ("", true).
std::pair<std::string, bool> normalizeOptionalResponseLanguage(std::string_view language);
std::string globalResponseLanguage(const Settings& s);
// The profile's own response language first, when there is a profile that sets one.
std::string effectiveResponseLanguage(std::optional<std::string_view> profile_language,
                                      const Settings& s);
std::string globalResponseLocale(const Settings& s);
std::string effectiveResponseLocale(std::optional<std::string_view> profile_language,
                                    const Settings& s);

// "accepted" and "objected" (trimmed, any case) stay; anything else is "unset".
std::string normaliseAnonymousStatisticsPreference(std::string_view preference);

}  // namespace ombrel::app
