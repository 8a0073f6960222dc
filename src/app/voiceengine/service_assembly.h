// The one way the voice engine service is put together, by the application and by the
// developer tool alike, so that both give the same verdicts on one configuration folder: the
// hosts it reads, the configuration folder and model roots, and the speech engines of its
// speech assembly. The application then wires the rest of its services in; a tool that only
// reports asks for a read-only service.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::platform {
class ShellContext;
}

namespace ombrel::app {

struct VoiceEngineAssembly {
  VoiceEngineHosts hosts{};
  // The configuration folder; none: the user's own.
  std::optional<std::filesystem::path> configDir{};
  // The program's model root; none: the one the installation ships beside the program. The
  // user's model root is the configuration folder's "models".
  std::optional<std::filesystem::path> modelRoot{};
  // A report on the folder: start-up makes no model folder and opens no audio device.
  bool readOnly = false;
  // Where events go for a service that is never started up (a tool's dry run); startup
  // attaches its own.
  platform::ShellContext* shell = nullptr;
};

std::shared_ptr<VoiceEngineService> NewVoiceEngineService(VoiceEngineAssembly assembly);

}  // namespace ombrel::app
