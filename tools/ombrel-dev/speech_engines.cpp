#include "ombrel-dev/speech_engines.h"

#include "engine/tts/cue_engines.h"
#include "engine/tts/sapi_engine.h"
#include "engine/tts/voice_catalogue.h"

namespace ombrel::dev {

std::shared_ptr<platform::AudioContext> DevAudioContext() {
  auto audio = platform::InitAudioContext();
  if (!audio) return nullptr;
  return std::shared_ptr<platform::AudioContext>(std::move(*audio));
}

base::Result<VoiceEngine> NewVoiceEngine(const tts::Voice& voice,
                                         std::shared_ptr<platform::AudioContext> audio) {
  if (voice.Engine == "tone") return VoiceEngine{voice, std::make_shared<tts::ToneEngine>(audio)};
  if (voice.Engine == "silent") return VoiceEngine{voice, std::make_shared<tts::SilentEngine>()};
  // The system voice plays through an audio context of its own.
  const tts::Voice system = voice.Engine == "sapi" ? voice : *tts::FindVoice("sapi-default");
  return VoiceEngine{system, std::make_shared<tts::SAPIEngine>()};
}

}  // namespace ombrel::dev
