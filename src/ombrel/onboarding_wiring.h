// First Start as the application runs it: the settings and profile stores, the App's setup,
// the voice engine's one-time gateway command test, the first-party game list and the
// start-up gate.
#pragma once

#include <memory>

#include "app/onboarding/activation_service.h"
#include "app/auth/service.h"
#include "app/onboarding/demo/demo_client.h"
#include "app/onboarding/filler_qualification_service.h"

namespace ombrel::program {

struct Services;

std::shared_ptr<app::ActivationService> NewApplicationActivationService(Services& s);
// The onboarding demo against the product API, its languages from the settings and its store
// in the configuration folder.
std::shared_ptr<app::onboardingDemo> NewApplicationOnboardingDemo(Services& s);
// Filler-qualification admission follows the account service's authority generation.
app::fillerQualificationAccount NewFillerQualificationAccount(app::AuthService& auth);

}  // namespace ombrel::program
