// The user's own Piper voices from the application's side: import through the shell's two file
// dialogs, removal refused while the voice is in use, and the start-up load, all over the user
// models folder. Offered to the UI as operations of VoiceEngineService.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::platform {
class ShellContext;
class BridgeTable;
}  // namespace ombrel::platform

namespace ombrel::app {

struct PiperVoiceOperationsDeps {
  // Runs its argument with the shell's context; false, not run, while there is none.
  std::function<bool(const std::function<void(platform::ShellContext&)>&)> shell;
  std::filesystem::path userModelsDir;
  std::function<std::string()> activeVoiceID;
  std::function<std::optional<std::string>()> settingsVoiceID;  // none without a settings service
  // Each profile's name and voice ID, in the profile service's order.
  std::function<std::vector<std::pair<std::string, std::string>>()> profileVoices;
};

class PiperVoiceOperations {
 public:
  explicit PiperVoiceOperations(PiperVoiceOperationsDeps deps) : deps_(std::move(deps)) {}
  // Empty when the user cancelled either dialog.
  base::Result<std::vector<tts::Voice>> ImportPiperVoice();
  base::Error RemoveImportedPiperVoice(const std::string& id);
  // Why the voice may not go, or "" when it is not in use.
  std::string importedPiperVoiceReference(const std::string& id);

 private:
  PiperVoiceOperationsDeps deps_;
};

// "Some imported Piper voices could not be loaded: %v" is logged for the rejected ones.
std::vector<tts::Voice> loadCustomPiperVoices(const std::filesystem::path& user_models_dir);

void BindPiperVoiceOperations(platform::BridgeTable& table, PiperVoiceOperations& ops);

}  // namespace ombrel::app
