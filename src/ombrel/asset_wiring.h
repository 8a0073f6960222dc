#pragma once

#include <memory>

#include "app/assets/model_asset_service.h"
#include "app/assets/piper_voice_operations.h"
#include "app/voiceengine/voice_engine_service.h"
#include "app/shell/bridge/shell_adapters.h"
#include "app/auth/service.h"
#include "app/profiles/profile_store.h"
#include "app/settings/settings_service.h"

namespace ombrel::program {

std::shared_ptr<app::ModelAssetService> NewApplicationModelAssetService(
    app::AuthService& auth, std::shared_ptr<app::SettingsService> settings,
    std::shared_ptr<app::ProfileService> profiles);

std::unique_ptr<app::PiperVoiceOperations> NewApplicationPiperVoiceOperations(
    app::ShellLink& shell, std::shared_ptr<app::VoiceEngineService> voiceEngine,
    std::shared_ptr<app::SettingsService> settings, std::shared_ptr<app::ProfileService> profiles);

}  // namespace ombrel::program
