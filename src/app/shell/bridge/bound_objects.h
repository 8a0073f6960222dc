// The objects the UI reaches by name, in the order the application binds them. A service that
// this build does not have yet keeps its place and answers every call with
// "not available in this build".
#pragma once

#include <array>
#include <string_view>

#include "platform/shell/bridge_table.h"

namespace ombrel::app {

inline constexpr std::array<std::string_view, 28> kBoundObjects = {
    "App",                   "AuthService",             "UsageStatisticsService",
    "ProfileService",        "SettingsService",         "ActivationService",
    "PersonalityService",    "GameConfigService",       "GameDefinitionService",
    "CommunityGameService",  "GameDiscoveryService",    "GameAssociationService",
    "BindingDesktopService", "JoystickGremlinService",  "InputCaptureService",
    "VoiceEngineService",    "FillerQualificationService", "ManualCommandIndexService",
    "CacheService",          "ActionLogService",        "CorrectionService",
    "HardwareService",       "UpdateService",           "NotificationService",
    "ModelAssetService",     "ResourceUsageService",    "VisionDesktopService",
    "SessionFeedbackService",
};

// Declares the 28 objects in order; an object that no service binds a method of answers
// "not available in this build" for any method.
void DeclareBoundObjects(platform::BridgeTable& table);

}  // namespace ombrel::app
