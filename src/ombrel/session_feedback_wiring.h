// Session feedback wired into the application: its transport and owner at creation, and at
// start-up the callbacks that reach the settings, the profiles, the window and the quit.
#pragma once

#include <memory>

#include "app/sessionfeedback/service.h"

namespace ombrel::platform {
class ShellContext;
}

namespace ombrel::program {

struct Services;

std::unique_ptr<app::SessionFeedbackService> NewApplicationSessionFeedback(Services& s);
// The prompt opens the window at 520x620 (at least 480x520), centred, and tells the UI.
void ConfigureSessionFeedback(Services& s, platform::ShellContext& ctx);

}  // namespace ombrel::program
