// The application's speech-engine factories: every one builds through the speech assembly that
// the engine start uses, made on first use after start-up.
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

serviceFactories::TTSResult built(std::shared_ptr<engine::TTSEngine> engine) {
  if (!engine) return base::Failf("create TTS engine returned nil");
  return engine;
}

}  // namespace

void UseAssemblySpeechEngines(VoiceEngineService& service) {
  serviceFactories& f = service.factories;
  f.createTTSEngine = [&service](const tts::Voice& v) {
    return built(service.engineStart().startSpeechAssembly().createTTSEngine(v));
  };
  f.createPreviewTTSEngine = [&service](const tts::Voice& v) {
    return built(service.engineStart().startSpeechAssembly().createPreviewTTSEngine(v));
  };
  f.createPersonalityPreviewTTSEngine = [&service](const tts::Voice& v, const std::string& token) {
    return built(service.engineStart().startSpeechAssembly().createPersonalityPreviewTTSEngine(v, token));
  };
  f.createDraftPreviewTTSEngine = [&service](const tts::Voice& v, const tts::PiperSynthesisOptions& options) {
    return built(service.engineStart().startSpeechAssembly().buildTTSEngineWithOptions(
        v, {.preview = true, .piperOptions = options}));
  };
  f.createFallbackTTSEngine = [&service] {
    return built(service.engineStart().startSpeechAssembly().createFallbackTTSEngine());
  };
  service.speech().setVoiceSettingsSignature([&service](const std::string& voiceID) {
    return service.engineStart().startSpeechAssembly().voiceSettingsSignature(voiceID);
  });
  service.speech().setVoiceSpeechState([&service](const std::string& voiceID) -> std::string {
    std::optional<tts::Voice> voice = tts::GetVoice(voiceID);
    if (!voice) return "";
    const voiceSpeech speech = service.engineStart().startSpeechAssembly().voiceSpeaks(*voice);
    if (!speech.speaks()) return "not";
    return speech.asItself() ? "itself" : "system-" + std::to_string(static_cast<int>(speech.cause));
  });
}

}  // namespace ombrel::app
