// The voice engine service as the App's profile runtime: SetProfile, the listener's state,
// stop and start, and the live microphone.
#pragma once

#include <memory>

#include "app/shell/profilemutation/profile_runtime.h"

namespace ombrel::app {

class VoiceEngineService;

std::shared_ptr<profileRuntime> NewVoiceEngineProfileRuntime(std::shared_ptr<VoiceEngineService> engine);

}  // namespace ombrel::app
