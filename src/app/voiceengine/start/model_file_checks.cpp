#include "app/voiceengine/start/model_file_checks.h"

#include <fmt/format.h>

#include "engine/tts/voices/voice.h"
#include "sherpa/model_file.h"
#include "sherpa/model_rules.h"

namespace ombrel::app {

namespace fs = std::filesystem;

ModelFileChecks RuntimeModelFileChecks() {
  ModelFileChecks checks;
  checks.validateSileroVADModel = [](const fs::path& model) {
    return sherpa::CheckSileroVadModel(model);
  };
  checks.ensureRequiredFiles = [](const fs::path& dir, const std::vector<std::string>& files,
                                  std::string_view kind) -> base::Error {
    for (const std::string& name : files) {
      const fs::path file = dir / name;
      if (file.extension() == ".onnx") {
        if (base::Error err = sherpa::CheckModelFile(file)) {
          std::string text = fmt::format("{} model corrupt or missing: {} — {}", kind, name,
                                         err.Message());
          return base::WrapWithMessage(std::move(err), std::move(text));
        }
        continue;
      }
      std::error_code ec;
      if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) == 0 || ec) {
        return base::Error::Format("{} model file missing or invalid: {}", kind, name);
      }
    }
    return {};
  };
  return checks;
}

localVoiceFilesVerdict checkLocalVoiceFiles(const fs::path& dir, const tts::Voice& voice,
                                            const ModelFileChecks& checks) {
  if (voice.ModelFile.empty()) {
    return {true, base::Error::Format("voice \"{}\" model file is required", voice.ID)};
  }
  std::error_code ec;
  const bool missing = !fs::exists(dir / voice.ModelFile, ec);
  std::vector<std::string> files{voice.ModelFile};
  for (const std::string* f : {&voice.ModelConfigFile, &voice.TokensFile, &voice.VoicesFile, &voice.VocoderFile}) {
    if (!f->empty()) files.push_back(*f);
  }
  if (checks.ensureRequiredFiles) {
    if (base::Error err = checks.ensureRequiredFiles(dir, files, "TTS")) return {missing, std::move(err)};
  }
  if (missing && !checks.ensureRequiredFiles) {
    return {true, base::Error::Format("TTS model file missing: {}", voice.ModelFile)};
  }
  if (!voice.DataDir.empty() && !fs::is_directory(dir / voice.DataDir, ec)) {
    return {false, base::Error::Format("TTS model directory missing or invalid: {}", voice.DataDir)};
  }
  return {};
}

}  // namespace ombrel::app
