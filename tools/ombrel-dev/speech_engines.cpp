#include "ombrel-dev/speech_engines.h"

#include "engine/tts/cue_engines.h"

namespace ombrel::dev {

std::shared_ptr<platform::AudioContext> DevAudioContext() {
  auto audio = platform::InitAudioContext();
  if (!audio) return nullptr;
  return std::shared_ptr<platform::AudioContext>(std::move(*audio));
}

base::Result<std::shared_ptr<engine::TTSEngine>> NewVoiceEngine(
    const tts::Voice& voice, std::shared_ptr<platform::AudioContext> audio) {
  if (voice.Engine == "tone") return std::make_shared<tts::ToneEngine>(std::move(audio));
  if (voice.Engine == "silent") return std::make_shared<tts::SilentEngine>();
  return base::Failf("voice {}: the {} engine is not available in this build", voice.ID,
                     voice.Engine);
}

}  // namespace ombrel::dev
