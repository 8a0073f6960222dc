// The file checks the component factories and the local-voice check run before native speech
// code is built on a model: a seam, so that the service can hand in its readiness checks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ombrel::app {

struct ModelFileChecks {
  // A Silero voice-activity model at the path.
  std::function<base::Error(const std::filesystem::path& model)> validateSileroVADModel;
  // The named files in the folder, in order; the first bad one is the error. kind labels the
  // messages ("STT", "KWS", "TTS").
  std::function<base::Error(const std::filesystem::path& dir, const std::vector<std::string>& files,
                            std::string_view kind)>
      ensureRequiredFiles;
};

// The checks of the speech runtime's own model rules: a Silero graph for voice activity, a
// readable model for each ".onnx" file ("%s model corrupt or missing: %s — %w"), an existing
// non-empty file for the others ("%s model file missing or invalid: %s").
ModelFileChecks RuntimeModelFileChecks();

}  // namespace ombrel::app
