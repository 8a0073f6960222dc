// The speech engine ombrel-dev speaks a voice with, and the audio output it plays through,
// shared by `say` and `listen --speech`.
#pragma once

#include <memory>

#include "base/error.h"
#include "engine/speech_output.h"
#include "engine/tts/voice.h"
#include "platform/audio/audio_context.h"

namespace ombrel::dev {

// PulseAudio when a server answers, else the null back-end.
std::shared_ptr<platform::AudioContext> DevAudioContext();

struct VoiceEngine {
  tts::Voice voice;  // the voice that speaks: the system voice when the asked one cannot
  std::shared_ptr<engine::TTSEngine> engine;
};

// The engine that serves the voice, by its engine name, as the product builds it: the system
// voice for "sapi" and unknown engine names, and in place of a voice whose engine this build
// cannot run yet.
base::Result<VoiceEngine> NewVoiceEngine(const tts::Voice& voice,
                                         std::shared_ptr<platform::AudioContext> audio);

}  // namespace ombrel::dev
