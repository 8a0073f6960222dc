// The screen-watcher engine as the application builds it: X11 screen and window capture,
// Tesseract, the watchers of the profile store, the desktop's window detector, the user's idle
// time and the cloud vision client. The voice engine service builds it at its start-up.
#pragma once

#include <memory>

namespace ombrel::app {
class AuthService;
class PersonalityService;
class ProfileService;
class VoiceEngineService;
}  // namespace ombrel::app

namespace ombrel::app {
struct WiredVision;
}

namespace ombrel::program {

void WireWatcherEngine(app::VoiceEngineService& voice, std::shared_ptr<app::ProfileService> profiles,
                       app::AuthService* auth, std::shared_ptr<app::PersonalityService> personalities);

// Focus capture and the watcher planner at every engine start, each run with a cloud vision
// client of its own (none signed out of the account service: no auth, no client).
void WireFocusCapture(app::VoiceEngineService& voice, const app::WiredVision& vision, app::AuthService* auth);

}  // namespace ombrel::program
