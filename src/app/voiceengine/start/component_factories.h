// The six factories the engine start, the recogniser swap and the capture-device switch build
// their native components through. Each is a replaceable function value: replacing one changes
// the component every later start builds, and nothing else. A factory that fails returns no
// component; none returns an empty component without an error. They hold no state.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/voiceengine/start/model_file_checks.h"
#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/voices/voice.h"
#include "platform/audio/audio_context.h"
#include "platform/input/input_synth.h"

namespace ombrel::app {

class SettingsService;
class SpeechAssembly;

struct ComponentFactories {
  // The microphone on the shared audio context, which it never releases; gain 1.0.
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>(
      std::shared_ptr<platform::AudioContext> audio)>
      newStartCapture;
  // Silero voice activity over the model file.
  std::function<base::Result<std::shared_ptr<engine::VADEngine>>(const std::filesystem::path&)>
      newStartVAD;
  // The recogniser of the processor whose model folder this is. Every caller passes the
  // acceleration flag off.
  std::function<base::Result<std::shared_ptr<engine::STTEngine>>(
      const std::string& model_dir, const std::string& language, bool acceleration)>
      newStartSTT;
  std::function<base::Result<std::shared_ptr<engine::KeywordSpotter>>(
      const std::filesystem::path& model_dir)>
      newStartKWS;
  // A push-to-talk manager with a stop signal of its own; the start gives it its source and
  // binding. Never fails.
  std::function<std::shared_ptr<engine::PTTProvider>()> newStartPTTProvider;
  // The start-time voice check, then the assembly's engine builder.
  std::function<base::Result<std::shared_ptr<engine::TTSEngine>>(const SpeechAssembly* assembly,
                                                                 const tts::Voice* voice)>
      newStartTTSEngine;
};

// The real components of this machine: PulseAudio capture, the speech runtime's Silero
// detector, recognisers and keyword spotter, the push-to-talk manager and the assembled speech
// engines. The model files are checked with checks first.
ComponentFactories DefaultComponentFactories(ModelFileChecks checks = RuntimeModelFileChecks());

// The keyword model's files, in checking order.
const std::vector<std::string>& KWSRequiredFiles();

// The injector the pipeline types through: the blocked-keybind policy of the settings (the
// built-ins without a settings service) over the desktop injector on synth.
std::shared_ptr<engine::InputInjector> NewPolicyInputChain(
    std::shared_ptr<platform::InputSynth> synth, SettingsService* settings);

}  // namespace ombrel::app
