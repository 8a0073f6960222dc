// The UI's starter-command operations, handed to the generator the application wired in.
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::app {

void VoiceEngineService::setStarterGenerator(std::shared_ptr<StarterGenerator> generator) {
  starterGenerator = std::move(generator);
}

base::Result<StarterGenerationResult> VoiceEngineService::GenerateStarterCommands(
    const std::string& profileID) {
  if (!starterGenerator) return base::Fail(base::Error::New("starter generation is unavailable"));
  return starterGenerator->GenerateStarterCommands(profileID);
}

bool VoiceEngineService::CancelStarterGeneration() {
  return starterGenerator && starterGenerator->CancelStarterGeneration();
}

void VoiceEngineService::RecordStarterGuideDisplayed() {
  if (starterGenerator) starterGenerator->RecordStarterGuideDisplayed();
}

}  // namespace ombrel::app
