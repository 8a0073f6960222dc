// The one way the voice engine service is put together, by the application and by the
// developer tool alike, so that both give the same verdicts on one configuration folder: the
// hosts it reads, the configuration folder and model roots, and the speech engines of its
// speech assembly. The application then wires the rest of its services in; a tool that only
// reports asks for a read-only service.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::platform {
class ShellContext;
}

namespace ombrel::app {

// What a test or a tool puts in place of the process's own, set once here before the service
// runs; each unset one is the process's own.
struct VoiceEngineSeams {
  platform::EnvLookup env{};
  // The microphone of the device tests (a WAV fed in real time); unset: the chosen device.
  std::function<base::Result<std::shared_ptr<engine::AudioCapture>>()> testCapture{};
  // Sees every event the service sends, beside the window.
  std::function<void(const std::string& name, const nlohmann::json& payload)> events{};
  // The Piper program for a voice's model folder; unset: the one shipped beside the program.
  std::function<std::filesystem::path(const std::filesystem::path& modelDir)> piperProgram{};
};

struct VoiceEngineAssembly {
  VoiceEngineHosts hosts{};
  // The configuration folder; none: the user's own.
  std::optional<std::filesystem::path> configDir{};
  // The program's model root; none: the one the installation ships beside the program. The
  // user's model root is the configuration folder's "models".
  std::optional<std::filesystem::path> modelRoot{};
  // A report on the folder: start-up makes no model folder.
  bool readOnly = false;
  // Opens no audio device: the null back-end (a report, or a WAV fed as the microphone).
  bool nullAudio = false;
  // Where events go for a service that is never started up (a tool's dry run); startup
  // attaches its own.
  platform::ShellContext* shell = nullptr;
  VoiceEngineSeams seams{};
};

std::shared_ptr<VoiceEngineService> NewVoiceEngineService(VoiceEngineAssembly assembly);

}  // namespace ombrel::app
