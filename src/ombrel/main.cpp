// The desktop application's entry point.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/auth_bindings.h"
#include "app/auth/service.h"
#include "app/hardware/hardware_service.h"
#include "app/notifications/notification_service.h"
#include "app/overlay/working_overlay_controller.h"
#include "app/personalities/personality_bindings.h"
#include "app/personalities/personality_service.h"
#include "app/profiles/profile_bindings.h"
#include "app/profiles/profile_store.h"
#include "app/resourceusage/resource_usage_service.h"
#include "app/settings/settings_bindings.h"
#include "app/settings/settings_service.h"
#include "app/shell/app.h"
#include "app/shell/app_bindings.h"
#include "app/shell/bound_objects.h"
#include "app/shell/endpoints.h"
#include "app/shell/quit_sequence.h"
#include "app/shell/shell_adapters.h"
#include "app/shell/startup_gate.h"
#include "app/shell/window_detector.h"
#include "app/tray/tray_service.h"
#include "base/http_client.h"
#include "base/log.h"
#include "base/scope_exit.h"
#include "base/version.h"
#include "crashlog/crashlog.h"
#include "crashlog/signal_handler.h"
#include "engine/tts/piper_import.h"
#include "platform/folders.h"
#include "platform/input/held_input.h"
#include "platform/overlay/overlay_window.h"
#include "platform/shell/embedded_assets.h"
#include "platform/tray/appindicator_tray.h"
#include "platform/window/shell.h"

namespace {

constexpr const char* kSingleInstanceID = "com.ombrel.app";

void Usage() {
  std::fprintf(stderr, "usage: ombrel [--headless] [--version]\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ombrel;
  crashlog::InstallSignalHandler();
  // An interrupted process lets go of every key and button it holds in the game.
  crashlog::SetInterruptCleanup([] { (void)platform::ReleaseAllHeldInput(); });
  crashlog::InstallLogger();
  std::vector<std::string> args(argv + 1, argv + argc);
  bool headless = false;
  for (const auto& a : args) {
    if (a == "--version") {
      std::printf("Ombrel %.*s\n", static_cast<int>(base::VersionText().size()),
                  base::VersionText().data());
      return 0;
    }
    if (a == "--headless") {
      headless = true;
    } else if (a.starts_with("--") && a != "--") {
      Usage();
      return 2;
    }
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) headless = true;

  auto table = std::make_shared<platform::BridgeTable>();
  app::DeclareBoundObjects(*table);
  app::ShellLink shellLink;
  app::App application;
  application.windowDetector = std::make_shared<app::DesktopWindowDetector>();
  app::BindApp(*table, application);
  app::AuthServiceOptions authOptions;
  authOptions.events = shellLink.Events();
  authOptions.dialog = shellLink.Dialog();
  auto auth = app::NewAuthService(std::move(authOptions));
  auth->setOAuthCallbackActivator([&application] { application.ShowWindow(); });
  app::BindAuthService(*table, *auth);
  app::SettingsService settings;
  app::BindSettingsService(*table, settings);
  app::ProfileService profiles;
  profiles.SetAuthService(auth.get());
  app::BindProfileService(*table, profiles);
  app::PersonalityService personalities;
  personalities.SetAuthService(auth.get());
  app::BindPersonalityService(*table, personalities);
  auto hardware = app::NewHardwareService();
  app::BindHardwareService(*table, *hardware);
  app::ResourceUsageService resourceUsage;
  app::BindResourceUsageService(*table, resourceUsage);
  // The working indicator's thread exists from here on; headless, it shows nothing.
  app::overlay::WorkingOverlayController overlay(
      platform::overlay::NewWorkingOverlayWindow({.display = "", .headless = headless, .onApplied = nullptr}));
  application.SetWorkingOverlayPreview([&overlay](bool on) { overlay.SetPreview(on); });
  settings.SetWorkingOverlayChangeCallback([&] { overlay.RefreshSettings(settings); });

  platform::ShellOptions options;
  options.window.title = "Ombrel";
  options.window.width = 1280;
  options.window.height = 960;
  options.window.min_width = 900;
  options.window.min_height = 600;
  options.window.frameless = true;
  options.window.background[0] = 5;
  options.window.background[1] = 5;
  options.window.background[2] = 8;
  options.window.background[3] = 255;
  options.window.disable_context_menu = true;
  options.bindings = table;
  options.assets = platform::FindEmbeddedUIAsset;
  options.single_instance_id = kSingleInstanceID;
  options.args = args;
  options.headless = headless;
  app::NotificationServiceOptions notifyOptions;
  notifyOptions.http = std::make_shared<base::HttpClient>();
  notifyOptions.gatewayURL = [] {
    return app::runtimeGatewayURL(platform::ProcessEnv, app::BuildTimeEndpoints());
  };
  notifyOptions.version = std::string(base::VersionText());
  notifyOptions.settings = [&settings] { return settings.GetSettings().Notifications; };
  notifyOptions.toaster = platform::DesktopToaster("Ombrel");
  app::NotificationService notifications(std::move(notifyOptions));
  app::BindNotificationService(*table, notifications);
  // On a desktop the icon goes to the notification area; headless, it is only recorded.
  std::shared_ptr<platform::TrayFacility> trayFacility;
  if (!headless) {
    if (auto t = platform::NewAppIndicatorTray()) {
      trayFacility = *t;
    } else {
      base::Logf("[App] tray unavailable: {}", t.error().Message());
    }
  }
  auto tray = app::NewTrayService(trayFacility);
  app::StartupGate gate;
  platform::ShellContext* shell = nullptr;
  app::QuitSequence quit([&] {
    notifications.StopPolling();
    overlay.Close();
    quit.SetQuitting();
    if (shell) shell->Quit();
    tray->Quit();
  });
  // The start-up callback starts the services in the order later steps rely on.
  options.callbacks.on_startup = [&](platform::ShellContext& ctx) {
    // Whatever way this ends before the gate opens, the gate says so (the first result holds).
    base::ScopeExit endedEarly([&] { gate.Finish(base::Error::New(app::kStartupEndedEarly)); });
    shell = &ctx;
    shellLink.Attach(&ctx);
    application.SetContext(&ctx);
    application.setQuitHandler([&] { quit.Run(); });
    if (!application.resolveStartupConflicts(&ctx)) {
      gate.Finish(base::Error::New(app::kStartupStoppedForOtherCopy));
      return;
    }
    gate.Arm(std::chrono::seconds(90));
    // The user's imported voices; a stored one that fails verification is left out and logged.
    if (auto rejected = tts::LoadImportedPiperVoices(platform::ConfigDir() / "models").rejected) {
      base::Logf("Some imported Piper voices could not be loaded: {}", rejected.Message());
    }
    settings.startup(base::Context::Background());
    const app::Settings stored = settings.GetSettings();
    overlay.RefreshSettings(settings);
    auth->SetGatewayURLHint(stored.Engine.GatewayURL);
    auth->startup(base::Context::Background());
    profiles.startup(base::Context::Background());
    personalities.startup(base::Context::Background());
    hardware->startup(&ctx);
    notifications.startup(&ctx);
    (void)notifications.StartPolling();
    if (gate.Finish({})) base::Logf("[App] startup ready");
    resourceUsage.startup(&ctx);
    engine::TrayCallbacks trayActions;
    trayActions.OnShowHide = [&] { application.ToggleWindow(); };
    trayActions.OnCheckForUpdates = [&] {
      application.ShowWindow();
      ctx.EmitEvent("ombrel:check-for-updates", nullptr);
    };
    trayActions.OnQuit = [&] { application.Quit(); };
    tray->Start(base::Context::Background(), trayActions);
  };
  options.callbacks.on_shutdown = [&](platform::ShellContext&) { overlay.Close(); };
  // A sign-in link this copy was started with is handled once the UI can show its outcome.
  options.callbacks.on_ui_ready = [&, launchArgs = args](platform::ShellContext&) {
    if (auth->handleOAuthDeepLinkArgs(launchArgs)) application.ShowWindow();
  };
  // Signed in, closing hides the window to the tray. Without a tray on the screen (none on this
  // desktop, or not started) there is nowhere to hide to, so closing quits.
  const bool visibleTray = trayFacility != nullptr;
  options.callbacks.on_before_close = [&, visibleTray](platform::ShellContext&) {
    if (quit.Quitting()) return false;
    if (visibleTray && tray->Running() && auth->GetAuthState().Status == "authenticated") {
      application.HideWindow();
      if (auto err = notifications.sendWindowsToast(
              "Ombrel is still running in the system tray. Right-click the tray icon and choose "
              "Quit to close it.")) {
        base::Logf("Failed to show close-to-tray notification: {}", err.Message());
      }
      return true;
    }
    quit.Run();
    return false;
  };
  // A sign-in link handed over by a second launch shows this copy's window.
  options.on_second_instance = [&](const std::vector<std::string>& second, const std::string&) {
    if (auth->handleOAuthDeepLinkArgs(second)) application.ShowWindow();
  };
  options.on_url = [headless](const std::string& url) {
    if (!headless) return;
    std::printf("UI: %s\n", url.c_str());
    std::fflush(stdout);
  };
  auto err = platform::RunShell(std::move(options));
  if (base::Is(err, platform::SecondLaunchHandedOver())) return 0;
  if (err) {
    std::fprintf(stderr, "Error: %s\n", err.Message().c_str());
  }
  overlay.Close();
  return 0;
}
