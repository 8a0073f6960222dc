#include "app/voiceengine/service_assembly.h"

#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "engine/models/model_manager.h"
#include "platform/audio/audio_context.h"
#include "platform/folders/folders.h"

namespace ombrel::app {

std::shared_ptr<VoiceEngineService> NewVoiceEngineService(VoiceEngineAssembly assembly) {
  auto service = std::make_shared<VoiceEngineService>(std::move(assembly.hosts));
  ServiceWiring& wiring = *service;
  VoiceEngineSeams& seams = assembly.seams;
  if (seams.env) wiring.env = std::move(seams.env);
  wiring.configDirOverride = assembly.configDir;
  if (assembly.modelRoot) {
    wiring.newModelManager = [root = *assembly.modelRoot, config = assembly.configDir,
                              env = wiring.env]() -> base::Result<models::ModelManager> {
      const std::filesystem::path user = (config ? *config : platform::ConfigDir(env)) / "models";
      return models::ModelManager(root, user, CatalogueVoiceLookup());
    };
  }
  wiring.readOnlyModelFolders = assembly.readOnly;
  if (assembly.nullAudio) {
    wiring.newAudioContext = [] {
      return base::Result<std::unique_ptr<platform::AudioContext>>(platform::NewNullAudioContext());
    };
  }
  if (seams.events) wiring.eventEmitter = std::move(seams.events);
  if (seams.testCapture) service->devices_.useTestCapture(std::move(seams.testCapture));
  if (seams.piperProgram) service->engineStart_.usePiperProgram(std::move(seams.piperProgram));
  if (assembly.shell) static_cast<VoiceResources&>(*service).shell.Attach(assembly.shell);
  // Voice changes, previews and personality tests speak with the engines the start builds.
  UseAssemblySpeechEngines(*service);
  return service;
}

}  // namespace ombrel::app
