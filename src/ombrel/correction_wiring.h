// The correction service wired into the voice engine: each engine start hands it the resolver,
// the correction store and the gateway client, and a change is made only under the running
// pipeline's input policy.
#pragma once

#include <memory>

#include "app/commands/correction_service.h"
#include "app/voiceengine/collaborators.h"

namespace ombrel::program {

std::shared_ptr<app::engineCorrectionService> EngineCorrectionServiceOf(
    std::shared_ptr<app::CorrectionService> corrections);

}  // namespace ombrel::program
