// Every service of the application, created once and wired to one another in the order the
// start-up relies on (a later constructor may take an earlier object), each bound to the UI.
// Nothing here starts a task or touches a file: the start-up callback starts the services.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrency/context.h"

#include "app/acquisition/service.h"
#include "app/actionlog/action_log_service.h"
#include "app/anonymousstatistics/service.h"
#include "app/analytics/service.h"
#include "app/assets/model_asset_service.h"
#include "app/assets/piper_voice_operations.h"
#include "app/auth/service.h"
#include "app/bindings/binding_desktop_service.h"
#include "app/commands/cache_service.h"
#include "app/commands/command_account.h"
#include "app/commands/correction_service.h"
#include "app/commands/manual_index_service.h"
#include "app/gremlin/joystick_gremlin_service.h"
#include "app/hardware/hardware_service.h"
#include "app/inputcapture/input_capture_service.h"
#include "app/notifications/notification_service.h"
#include "app/onboarding/activation_service.h"
#include "app/onboarding/demo/demo_client.h"
#include "app/onboarding/filler_qualification_service.h"
#include "app/overlay/working_overlay_controller.h"
#include "app/personalities/personality_service.h"
#include "app/profiles/profile_store.h"
#include "app/resourceusage/resource_usage_service.h"
#include "app/sessionfeedback/service.h"
#include "app/settings/settings_service.h"
#include "app/setupdiagnostics/service.h"
#include "app/shell/app.h"
#include "app/shell/lifecycle/configured_start.h"
#include "app/shell/lifecycle/quit_sequence.h"
#include "update/application/app_shutdown.h"
#include "app/shell/bridge/shell_adapters.h"
#include "app/shell/lifecycle/startup_gate.h"
#include "app/tray/tray_service.h"
#include "app/update/update_service.h"
#include "app/usagestatistics/service.h"
#include "app/voiceengine/modes/system_chat_history.h"
#include "app/voiceengine/voice_engine_service.h"
#include "app/communitygames/community_service.h"
#include "app/gamelibrary/definition_service.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/gameassociations/game_association_service.h"
#include "app/gamediscovery/service/game_discovery_service.h"
#include "app/vision/vision_wiring.h"
#include "base/http/http_client.h"
#include "platform/shell/bridge_table.h"
#include "platform/tray/tray_facility.h"

namespace ombrel::program {

struct Services {
  // The App's window detector made from the desktop's, which the engine keeps; unset, the App
  // has the desktop's itself (a bench hands one it turns to a desktop of its own).
  using WindowDetectorOf =
      std::function<std::shared_ptr<engine::WindowDetector>(std::shared_ptr<engine::WindowDetector> desktop)>;
  Services(bool headless, std::vector<std::string> launchArgs, const WindowDetectorOf& appWindowDetector = {});

  // Near enough to the process's start for the start-up measurements.
  const std::chrono::steady_clock::time_point processStarted = std::chrono::steady_clock::now();
  const bool headless;
  const std::vector<std::string> launchArgs;  // after the program name
  // Lives while the window shell runs: the services that wait for the shell (the account's
  // browser sign-in) take it at start-up; it ends at shutdown.
  base::CancelableContext shellLifetime = base::WithCancel(base::Context::Background());
  std::shared_ptr<platform::BridgeTable> table = std::make_shared<platform::BridgeTable>();
  app::ShellLink shellLink;
  app::StartupGate gate;
  // Set when start-up ended because another copy runs (and this one gave way).
  std::atomic<bool> stoppedForOtherCopy{false};

  std::unique_ptr<app::App> application;
  // The account service's sign-in milestones, into anonymous statistics; outlives auth.
  std::unique_ptr<app::AuthStatistics> authStatistics;
  std::unique_ptr<app::AuthService> auth;
  // Sends nothing until usage statistics allow sharing.
  std::shared_ptr<app::SetupDiagnosticsService> setupDiagnostics;
  std::shared_ptr<app::ActivationService> activation;
  // The onboarding demo: its session, resolves and review records; no account token.
  std::shared_ptr<app::onboardingDemo> onboardingDemo;
  // Off until the user allows usage statistics; nothing is sent before that.
  std::unique_ptr<app::ProductAnalyticsService> analytics;
  std::function<void()> analyticsSessionListener, statisticsAuthListener;
  // The one decision on sharing: turns analytics and setup diagnostics on and off.
  std::unique_ptr<app::AnonymousStatisticsService> anonymousStatistics;
  std::unique_ptr<app::UsageStatisticsService> usageStatistics;
  // Install attribution: claims only while a milestone is due and sharing is not declined.
  std::unique_ptr<app::AcquisitionService> acquisition;
  std::shared_ptr<app::FillerQualificationService> fillerQualification;
  std::shared_ptr<app::SettingsService> settings;
  std::shared_ptr<app::ProfileService> profiles;
  std::shared_ptr<app::PersonalityService> personalities;
  std::shared_ptr<app::BindingDesktopService> bindingDesktop;
  std::shared_ptr<app::CommandAccount> commandAccount;
  std::shared_ptr<app::CorrectionService> corrections;
  std::shared_ptr<app::VoiceEngineService> voiceEngine;
  std::shared_ptr<app::ManualCommandIndexService> manualIndex;
  std::shared_ptr<app::CacheService> cache;
  std::shared_ptr<app::SystemChatHistory> systemChat;
  // What the engine did and vision saw, per owner; its receivers are set once they exist.
  std::shared_ptr<app::ActionLogService> actionLog;
  // The exit interview; counts the action log's entries of the session.
  std::unique_ptr<app::SessionFeedbackService> sessionFeedback;
  std::unique_ptr<app::HardwareService> hardware;
  std::unique_ptr<app::JoystickGremlinService> gremlin;
  std::unique_ptr<app::InputCaptureService> inputCapture;
  std::shared_ptr<app::NotificationService> notifications;
  std::shared_ptr<app::ModelAssetService> modelAssets;
  std::unique_ptr<app::PiperVoiceOperations> piperVoices;
  std::unique_ptr<app::ResourceUsageService> resourceUsage;
  // Checks, downloads and hands over to the installer, then quits.
  std::unique_ptr<app::UpdateService> updates;
  // The game library: the catalogue sync's client, the definition stacks and the game list.
  std::shared_ptr<base::HttpClient> catalogueHttp;
  std::shared_ptr<app::GameDefinitionService> gameDefinitions;
  std::shared_ptr<app::CommunityGameService> community;
  std::jthread communityCheck;  // the start-up update check; its requests end with the shell
  std::shared_ptr<app::GameConfigService> gameConfigs;
  std::shared_ptr<app::GameAssociationService> gameAssociations;
  std::shared_ptr<app::GameDiscoveryService> gameDiscovery;
  app::WiredVision vision;
  // Null headless or where this desktop has no notification area: closing then quits.
  std::shared_ptr<platform::TrayFacility> trayFacility;
  std::unique_ptr<app::DesktopTray> tray;
  std::unique_ptr<app::overlay::workingOverlayController> overlay;
  std::unique_ptr<app::QuitSequence> quit;
  // The configured-setup start's attempts, kept for its account listener.
  std::shared_ptr<app::ConfiguredStart> configuredStart;
  // The updater's request to close this copy; declared last, so it stops first.
  std::unique_ptr<update::ApplicationShutdownListener> updateShutdown;

 private:
  void create(const WindowDetectorOf& appWindowDetector);
  void createApplication(std::shared_ptr<engine::WindowDetector> windowDetector);
  void bind();
};

}  // namespace ombrel::program
