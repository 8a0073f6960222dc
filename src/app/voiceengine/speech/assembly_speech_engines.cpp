// The application's speech-engine factories: every one builds through the speech assembly that
// the engine start uses, made on first use after start-up.
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {
namespace {

serviceFactories::TTSResult built(std::shared_ptr<engine::TTSEngine> engine) {
  if (!engine) return base::Failf("create TTS engine returned nil");
  return engine;
}

}  // namespace

void UseAssemblySpeechEngines(VoiceEngineService& service) {
  serviceFactories& f = service.factories;
  f.createTTSEngine = [](VoiceEngineService& s, const tts::Voice& v) {
    return built(s.engineStart().startSpeechAssembly().createTTSEngine(v));
  };
  f.createPreviewTTSEngine = [](VoiceEngineService& s, const tts::Voice& v) {
    return built(s.engineStart().startSpeechAssembly().createPreviewTTSEngine(v));
  };
  f.createPersonalityPreviewTTSEngine = [](VoiceEngineService& s, const tts::Voice& v, const std::string& token) {
    return built(s.engineStart().startSpeechAssembly().createPersonalityPreviewTTSEngine(v, token));
  };
  f.createDraftPreviewTTSEngine = [](VoiceEngineService& s, const tts::Voice& v,
                                     const tts::PiperSynthesisOptions& options) {
    return built(
        s.engineStart().startSpeechAssembly().buildTTSEngineWithOptions(v, {.preview = true, .piperOptions = options}));
  };
  f.createFallbackTTSEngine = [](VoiceEngineService& s) {
    return built(s.engineStart().startSpeechAssembly().createFallbackTTSEngine());
  };
  service.speech().setVoiceSettingsSignature([&service](const std::string& voiceID) {
    return service.engineStart().startSpeechAssembly().voiceSettingsSignature(voiceID);
  });
}

}  // namespace ombrel::app
