#include "engine/tts/model_voice_lookup.h"

#include "engine/tts/voice_catalogue.h"

namespace ombrel::tts {

models::VoiceLookup ModelVoiceLookup() {
  return [](std::string_view id) -> std::optional<models::VoiceConfig> {
    auto v = FindVoice(id);
    if (!v) return std::nullopt;
    return models::VoiceConfig{v->ID,         v->Engine,  v->ModelFile,   v->ModelConfigFile,
                               v->TokensFile, v->DataDir, v->VocoderFile, v->VoicesFile,
                               v->LexiconFile, v->StorageID};
  };
}

}  // namespace ombrel::tts
