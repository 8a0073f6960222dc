#include "app/voiceengine/start/component_factories.h"

#include "platform/input/held_input.h"
#include "app/voiceengine/start/blocked_combinations.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "engine/audio/device_capture.h"
#include "engine/executor/native_input_executor.h"
#include "engine/executor/policy_input_injector.h"
#include "engine/kws/sherpa_kws.h"
#include "base/errors/log.h"
#include "engine/models/model_manager.h"
#include "engine/ptt/ptt_manager.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/stt/stt_factory.h"
#include "engine/vad/sherpa_vad.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

std::string baseName(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

const std::vector<std::string>& KWSRequiredFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out(std::begin(models::kKWSModelFiles),
                                 std::end(models::kKWSModelFiles));
    out.emplace_back(models::kKWSPhoneDictionary);
    return out;
  }();
  return files;
}

ComponentFactories DefaultComponentFactories(ModelFileChecks checks) {
  auto shared = std::make_shared<const ModelFileChecks>(std::move(checks));
  ComponentFactories f;
  f.newStartCapture = [](std::shared_ptr<platform::AudioContext> audio)
      -> base::Result<std::shared_ptr<engine::AudioCapture>> {
    if (!audio) return base::Failf("audio context not initialized");
    auto capture = std::make_shared<audio::DeviceCapture>(std::move(audio));
    capture->SetGain(100);
    return capture;
  };
  f.newStartVAD = [shared](const fs::path& model) -> base::Result<std::shared_ptr<engine::VADEngine>> {
    if (shared->validateSileroVADModel) {
      TRY_WRAP(shared->validateSileroVADModel(model), "VAD model validation failed");
    }
    // Built at first use: the start sets the configured sensitivity before it listens, and a
    // detector made now at the initial threshold would be replaced at once.
    std::unique_ptr<vad::SherpaVAD> detector = vad::NewDeferredSherpaVAD(model);
    if (!detector) return base::Failf("create VAD returned nil");
    return std::shared_ptr<engine::VADEngine>(std::move(detector));
  };
  f.newStartSTT = [shared](const std::string& dir, const std::string& language,
                           bool acceleration) -> base::Result<std::shared_ptr<engine::STTEngine>> {
    const std::string processor = stt::ProcessorForModelDirName(dir);
    if (processor.empty()) {
      return base::Failf("unsupported STT model directory \"{}\"", baseName(dir));
    }
    if (shared->ensureRequiredFiles) {
      TRY(shared->ensureRequiredFiles(dir, stt::mustProcessorConfig(processor).RequiredFiles,
                                      "STT"));
    }
    std::shared_ptr<engine::STTEngine> engine =
        TRY(stt::NewSTTForModelDir(dir, language, acceleration));
    if (!engine) return base::Failf("create STT returned nil");
    return engine;
  };
  f.newStartKWS = [shared](const fs::path& dir)
      -> base::Result<std::shared_ptr<engine::KeywordSpotter>> {
    if (shared->ensureRequiredFiles) TRY(shared->ensureRequiredFiles(dir, KWSRequiredFiles(), "KWS"));
    std::shared_ptr<kws::SherpaKWS> spotter = TRY(kws::NewSherpaKWS(dir));
    if (!spotter) return base::Failf("create KWS returned nil");
    return std::shared_ptr<engine::KeywordSpotter>(std::move(spotter));
  };
  f.newStartPTTProvider = []() -> std::shared_ptr<engine::PTTProvider> {
    return ptt::NewPTTManager();
  };
  f.newStartTTSEngine = [](const SpeechAssembly* assembly, const tts::Voice* voice)
      -> base::Result<std::shared_ptr<engine::TTSEngine>> {
    TRY(validateStartTTSVoice(assembly, voice));
    std::shared_ptr<engine::TTSEngine> engine = assembly->createTTSEngine(*voice);
    if (!engine) return base::Failf("create TTS engine returned nil");
    // The assembly gives the system voice for a model it knows does not load; one that stops
    // loading since (replaced while the engine starts) gives way the same, rather than stopping
    // the engine.
    if (voice->Engine == "kokoro") {
      if (base::Error err = engine->Start()) {
        base::Logf("[VoiceEngine] voice {} could not load ({}); speaking with the system voice",
                   voice->ID, err.Message());
        static_cast<void>(engine->Stop());
        if (auto fallback = assembly->createFallbackTTSEngine()) return fallback;
        return base::Fail(base::Wrap(std::move(err), "start tts"));
      }
    }
    return engine;
  };
  return f;
}

std::shared_ptr<engine::InputInjector> NewPolicyInputChain(
    std::shared_ptr<platform::InputSynth> synth, SettingsService* settings) {
  // Tracked, so an interrupted process lets go of what it holds.
  return std::make_shared<executor::PolicyInputInjector>(
      std::make_shared<executor::NativeInputExecutor>(platform::TrackHeldInput(std::move(synth))),
      BlockedKeybindProviderFor(settings));
}

}  // namespace ombrel::app
