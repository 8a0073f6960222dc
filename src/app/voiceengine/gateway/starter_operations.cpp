// The UI's starter-command operations, handed to the generator the application wired in.
#include "app/voiceengine/gateway/service_gateway.h"

namespace ombrel::app {

base::Result<StarterGenerationResult> ServiceGateway::GenerateStarterCommands(const std::string& profileID) {
  if (!shared_.starterGenerator) return base::Fail(base::Error::New("starter generation is unavailable"));
  return shared_.starterGenerator->GenerateStarterCommands(profileID);
}

bool ServiceGateway::CancelStarterGeneration() {
  return shared_.starterGenerator && shared_.starterGenerator->CancelStarterGeneration();
}

void ServiceGateway::RecordStarterGuideDisplayed() {
  if (shared_.starterGenerator) shared_.starterGenerator->RecordStarterGuideDisplayed();
}

}  // namespace ombrel::app
