// The replaceable factories the engine code calls for speech engines and for the parts of the
// wake-word test. Every engine start, voice change, preview and test goes through these values,
// so tests and tools swap in their own; an unset factory refuses with factoryUnavailable.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/errors/error.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::app {

class VoiceEngineService;

struct serviceFactories {
  using TTSResult = base::Result<std::shared_ptr<engine::TTSEngine>>;

  // The playback engine of a voice (engine start, voice changes).
  std::function<TTSResult(const tts::Voice&)> createTTSEngine;
  // The preview engine of a voice.
  std::function<TTSResult(const tts::Voice&)> createPreviewTTSEngine;
  // The preview engine of a voice with the gateway's preview token.
  std::function<TTSResult(const tts::Voice&, const std::string& token)>
      createPersonalityPreviewTTSEngine;
  // The preview engine of a Piper voice with draft synthesis options.
  std::function<TTSResult(const tts::Voice&, const tts::PiperSynthesisOptions&)>
      createDraftPreviewTTSEngine;
  // The system voice of the spoken fallback.
  std::function<TTSResult()> createFallbackTTSEngine;
  // A keyword spotter over a model folder, and a capture on the service's audio context.
  std::function<base::Result<std::shared_ptr<engine::KeywordSpotter>>(const std::filesystem::path&)>
      createWakeWordTestSpotter;
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>()>
      createWakeWordTestCapture;
};

// Sets the speech-engine factories to the builders of the service's speech assembly, the one the
// engine start builds its voice with, so voice changes, previews, personality tests and the
// spoken fallback get the same engines; the preview caches are keyed by that assembly's
// voice-settings signature. An engine the assembly refuses (a bad Piper speaker) is an error.
// The wake-word test's factories are left as they are.
void UseAssemblySpeechEngines(VoiceEngineService& service);

// "%s factory unavailable" for a factory nobody set.
inline base::Error factoryUnavailable(const std::string& name) {
  return base::Error::Format("{} factory unavailable", name);
}

}  // namespace ombrel::app
