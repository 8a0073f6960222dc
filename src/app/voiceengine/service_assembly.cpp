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
  wiring.configDirOverride = assembly.configDir;
  if (assembly.modelRoot) {
    wiring.newModelManager = [root = *assembly.modelRoot, config = assembly.configDir,
                              env = wiring.env]() -> base::Result<models::ModelManager> {
      const std::filesystem::path user = (config ? *config : platform::ConfigDir(env)) / "models";
      return models::ModelManager(root, user, CatalogueVoiceLookup());
    };
  }
  if (assembly.readOnly) {
    wiring.readOnlyModelFolders = true;
    wiring.newAudioContext = [] {
      return base::Result<std::unique_ptr<platform::AudioContext>>(platform::NewNullAudioContext());
    };
  }
  if (assembly.shell) static_cast<VoiceResources&>(*service).shell.Attach(assembly.shell);
  // Voice changes, previews and personality tests speak with the engines the start builds.
  UseAssemblySpeechEngines(*service);
  return service;
}

}  // namespace ombrel::app
