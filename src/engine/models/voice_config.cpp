#include "engine/models/voice_config.h"

namespace ombrel::models {

bool NeedsNoModelFiles(const VoiceConfig& voice) {
  return voice.Engine == "sapi" || voice.Engine == "tone" || voice.Engine == "silent" ||
         voice.Engine == "openrouter";
}

}  // namespace ombrel::models
