// The file checks the component factories and the local-voice check run before native speech
// code is built on a model: a seam, so that the service can hand in its readiness checks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::tts {
struct Voice;
}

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

// What a local voice needs on disk to speak, the one rule both the readiness report and the
// engine start hold a voice to: its model file, and beside it its config (a Piper voice's
// ".onnx.json"), tokens and vocoder files, each passing ensureRequiredFiles (kind "TTS"), and its
// data folder. A voice whose model file is absent is missing; any other failure is damage.
struct localVoiceFilesVerdict {
  bool missing = false;
  base::Error err;  // none when the voice can speak
};
localVoiceFilesVerdict checkLocalVoiceFiles(const std::filesystem::path& dir, const tts::Voice& voice,
                                            const ModelFileChecks& checks);

}  // namespace ombrel::app
