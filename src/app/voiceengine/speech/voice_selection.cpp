// Voice selection and mute. Mute holds until Unmute: every start of the engine checks it
// (see startLockedWithOptions), so a profile activation, a live test or the system assistant
// cannot silently undo the user's mute.
#include "app/voiceengine/voice_engine_service.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

bool externalEngine(const std::string& engine) {
  return engine == "sapi" || engine == "tone" || engine == "silent" || engine == "openrouter";
}

}  // namespace

base::Error VoiceEngineService::SetVoice(const std::string& voiceID) {
  std::lock_guard lk(mu);
  std::optional<tts::Voice> voice = tts::GetVoice(voiceID);
  if (!voice) return base::Error::Format("voice not found: {}", voiceID);
  if (!externalEngine(voice->Engine)) {
    if (!modelManager) return base::Error::New("model manager not initialized");
    const std::vector<std::string> missing = modelManager->CheckVoiceModel(voiceID);
    if (!missing.empty()) return base::Error::Format("voice model missing: [{}]", fmt::join(missing, " "));
  }
  if (!pipeline) return {};
  return speech_.setPipelineVoiceLocked(*voice);
}

base::Error ServiceSpeech::setPipelineVoiceLocked(const tts::Voice& voice) {
  if (!replacePipelineVoice) return profiles_.replacePipelineVoiceLocked(voice);
  return replacePipelineVoice(voice);
}

base::Error VoiceEngineService::Mute() {
  {
    std::lock_guard lk(mu);
    muted = true;
  }
  return Stop();
}

base::Error VoiceEngineService::Unmute() {
  {
    std::lock_guard lk(mu);
    muted = false;
  }
  return startRecorded(true);
}

bool VoiceEngineService::IsMuted() {
  std::lock_guard lk(mu);
  return muted;
}

}  // namespace ombrel::app
