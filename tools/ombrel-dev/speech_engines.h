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

// The engine that serves the voice, by its engine name; an error for an engine this build
// cannot run.
base::Result<std::shared_ptr<engine::TTSEngine>> NewVoiceEngine(
    const tts::Voice& voice, std::shared_ptr<platform::AudioContext> audio);

}  // namespace ombrel::dev
