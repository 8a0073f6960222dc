// The speech engine ombrel-dev speaks a voice with, and the audio output it plays through,
// shared by `say` and `listen --speech`.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/error.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/voices/voice.h"
#include "platform/audio/audio_context.h"

namespace ombrel::dev {

// PulseAudio when a server answers, else the null back-end.
std::shared_ptr<platform::AudioContext> DevAudioContext();

struct VoiceEngineOptions {
  std::string engine;                // "system", "piper", "sherpa", "cloud"; empty: the voice's
  std::filesystem::path piper;       // the Piper program; empty: beside ombrel-dev
  // piper: a model file (empty: the voice's own); sherpa: a folder holding a VITS voice in
  // the runtime's layout (empty: a Kokoro voice's own folder).
  std::filesystem::path model;
  std::string gateway;               // the AI gateway for the cloud voices
  std::string locale = "en-US";      // the response locale of a cloud voice
};

struct VoiceEngine {
  tts::Voice voice;  // the voice that speaks: the system voice when the asked one cannot
  std::shared_ptr<engine::TTSEngine> engine;
};

// The engine that serves the voice, as the product builds it: by the voice's engine name, the
// system voice for "sapi", unknown names and a Piper voice whose program is missing; an error
// for what this build cannot run.
base::Result<VoiceEngine> NewVoiceEngine(const tts::Voice& voice,
                                         std::shared_ptr<platform::AudioContext> audio,
                                         const VoiceEngineOptions& options = {});

}  // namespace ombrel::dev
