// The replaceable factories the engine code calls for speech engines and for the parts of the
// wake-word test. Every engine start, voice change, preview and test goes through these values,
// so tests and tools swap in their own; an unset factory refuses with factoryUnavailable.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "engine/speech_input.h"
#include "engine/speech_output.h"
#include "engine/tts/piper_engine.h"
#include "engine/tts/voice.h"

namespace ombrel::app {

class VoiceEngineService;

struct serviceFactories {
  using TTSResult = base::Result<std::shared_ptr<engine::TTSEngine>>;

  // The playback engine of a voice (engine start, voice changes).
  std::function<TTSResult(VoiceEngineService&, const tts::Voice&)> createTTSEngine;
  // The preview engine of a voice.
  std::function<TTSResult(VoiceEngineService&, const tts::Voice&)> createPreviewTTSEngine;
  // The preview engine of a voice with the gateway's preview token.
  std::function<TTSResult(VoiceEngineService&, const tts::Voice&, const std::string& token)>
      createPersonalityPreviewTTSEngine;
  // The preview engine of a Piper voice with draft synthesis options.
  std::function<TTSResult(VoiceEngineService&, const tts::Voice&, const tts::PiperSynthesisOptions&)>
      createDraftPreviewTTSEngine;
  // The system voice of the spoken fallback.
  std::function<TTSResult(VoiceEngineService&)> createFallbackTTSEngine;
  // A keyword spotter over a model folder, and a capture on the service's audio context.
  std::function<base::Result<std::shared_ptr<engine::KeywordSpotter>>(const std::filesystem::path&)>
      createWakeWordTestSpotter;
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>(VoiceEngineService&)>
      createWakeWordTestCapture;
};

// "%s factory unavailable" for a factory nobody set.
inline base::Error factoryUnavailable(const std::string& name) {
  return base::Error::Format("{} factory unavailable", name);
}

}  // namespace ombrel::app
