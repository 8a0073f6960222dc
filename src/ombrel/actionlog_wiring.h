// The action log wired into the application: the account as its owner source, the voice
// engine's collaborator (context providers, watcher counts, the command and visual loggers)
// and the receivers of new entries.
#pragma once

#include <memory>

#include "app/actionlog/action_log_service.h"
#include "app/auth/service.h"
#include "app/voiceengine/voice_engine_service.h"

namespace ombrel::program {

std::shared_ptr<app::ActionLogAccount> AuthServiceActionLogAccount(app::AuthService& auth);
std::shared_ptr<app::engineActionLog> EngineActionLogOf(std::shared_ptr<app::ActionLogService> log);

}  // namespace ombrel::program
