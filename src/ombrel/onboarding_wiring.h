// First Start as the application runs it: the settings and profile stores, the App's setup,
// the voice engine's one-time gateway command test, the first-party game list and the
// start-up gate.
#pragma once

#include <memory>

#include "app/onboarding/activation_service.h"

namespace ombrel::program {

struct Services;

std::shared_ptr<app::ActivationService> NewApplicationActivationService(Services& s);

}  // namespace ombrel::program
