// The records of the recognition settings: one row of the processor list the UI shows, and
// what a settings change that may swap the recogniser hands back to its caller.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/settings/settings.h"
#include "app/settings/settings_service.h"
#include "base/errors/error.h"

namespace ombrel::app {

struct STTProcessorStatus {
  std::string ID{};                     // "id"
  std::vector<std::string> Languages{};  // "languages"
  std::string ModelDir{};               // "modelDir"
  std::string Source{};                 // "source": "bundled", "user" or empty
  bool Installed = false;               // "installed"
  std::string AssetState{};             // "assetState": "downloaded" or "missing"
  std::vector<std::string> Missing{};   // "missing"
};
nlohmann::json STTProcessorStatusJson(const STTProcessorStatus& s);

// "downloaded" when installed from a known source, else "missing".
std::string assetStateForInstalled(bool installed, const std::string& source);

// The settings in force after the change, the change notification to deliver once every lock
// is released (an empty one when nothing is to be told), and the error.
struct sttSettingsOutcome {
  Settings settings{};
  settingsChangeNotification notification{};
  base::Error err{};
};

// The processor the settings run: "processor-a" in performance mode, else the selected one.
std::string effectiveSTTModel(const Settings& s);
// The speech-language code of the settings ("en" when unsupported).
std::string speechLanguageCode(const Settings& s);

}  // namespace ombrel::app
