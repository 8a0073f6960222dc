// Session feedback wired into the application: its transport and owner at creation, and at
// start-up the callbacks that reach the settings, the profiles, the window and the quit.
#pragma once

#include <memory>

#include "app/sessionfeedback/service.h"

namespace ombrel::program {

struct Services;

std::unique_ptr<app::SessionFeedbackService> NewApplicationSessionFeedback(Services& s);
void ConfigureSessionFeedback(Services& s);

}  // namespace ombrel::program
