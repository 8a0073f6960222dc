// What the model asset service takes from settings and profiles: the download preferences, the
// recogniser the settings select, and the assets that may not be removed because they are in use.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings.h"
#include "engine/assets/asset_types.h"

namespace ombrel::app {

inline constexpr std::string_view kDefaultVoiceID = "piper-amy-medium";

assets::Preferences assetPreferencesFromSettings(const Settings* s);
// Every profile voice, the settings voice and recogniser, and the default voice, as asset IDs.
// The asset that provides the voice: the catalogue's (built-in, then imported) when it names one,
// else "voice:" and the voice ID. Voices of one model share its asset.
std::string modelAssetIDForVoice(std::string_view voice_id);
std::set<std::string> protectedAssetIDs(const Settings* s, const std::vector<std::string>& profile_voice_ids);

}  // namespace ombrel::app
