#include "ombrel/lifecycle.h"

#include "base/files/atomic_file.h"
#include "base/errors/barrier.h"
#include "ombrel/game_library_wiring.h"
#include "ombrel/session_feedback_wiring.h"

#include "app/assets/piper_voice_operations.h"

#include "app/auth/api/base_url.h"
#include "app/gamelibrary/catalogue_sync.h"
#include "app/shell/lifecycle/configured_start.h"
#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/version.h"
#include "engine/tts/import/piper_import.h"
#include "platform/folders/executable_path.h"
#include "platform/folders/folders.h"
#include "platform/shell/single_instance.h"
#include "app/update/update_handover.h"

namespace ombrel::program {
namespace {

void Startup(Services& s, platform::ShellContext& ctx, const std::function<void(const std::string&)>& announceURL) {
  // Whatever way this ends before the gate opens, the gate says so (the first result holds).
  base::ScopeExit endedEarly([&] { s.gate.Finish(base::Error::New(app::kStartupEndedEarly)); });
  s.shellLink.Attach(&ctx);
  s.application->SetContext(&ctx);
  // The user's quit may first ask for feedback; the interview runs the quit sequence itself.
  ConfigureSessionFeedback(s);
  // From the moment the quit is taken a launch waits to run in this copy's place (a launch
  // handed over would be lost with it), unless the copy stays to ask for feedback first.
  s.application->setQuitHandler([&s] {
    platform::PauseHandOvers();
    if (s.sessionFeedback->requestExit("user")) platform::ResumeHandOvers();
  });
  // An update's hand-over runs the quit sequence itself, with no exit interview in the way: the
  // installer waits for this copy to end.
  s.updates->setQuitHandler([&s] { s.quit->Run(); });
  s.updates->SetContext(&ctx, s.shellLifetime.ctx);
  if (!s.application->resolveStartupConflicts(&ctx)) {
    s.stoppedForOtherCopy = true;
    s.gate.Finish(base::Error::New(app::kStartupStoppedForOtherCopy));
    return;
  }
  // Only now is the address one that stays: a launch that yields to another copy ends.
  if (announceURL) announceURL(ctx.URL());
  // The updater closes this copy through its quit sequence before the files change.
  if (auto exe = platform::ExecutablePath()) {
    auto listener = update::StartApplicationShutdownListener(exe->string(), [&s] { s.quit->Run(); });
    if (listener) {
      s.updateShutdown = std::move(*listener);
    } else {
      base::Logf("Failed to listen for the updater's shutdown request: {}", listener.error().Message());
    }
  }
  s.gate.Arm(std::chrono::seconds(90));
  // Temporary files a killed run left beside the stores (settings, asset state, community
  // folders); one a live writer holds is kept.
  base::RemoveStaleAtomicTemps(platform::ConfigDir(), 3);
  // The user's imported voices; a stored one that fails verification is left out and logged.
  (void)app::loadCustomPiperVoices(platform::ConfigDir() / "models");
  s.settings->startup(base::Context::Background());
  // The first-party game catalogue, once and before anything reads games.
  LoadFirstPartyGames(platform::ConfigDir(), *s.catalogueHttp, s.bindingDesktop->Defaults().get());
  const app::Settings stored = s.settings->GetSettings();
  s.overlay->RefreshSettings(*s.settings);
  s.auth->SetGatewayURLHint(stored.Engine.GatewayURL);
  s.auth->startup(s.shellLifetime.ctx);
  // From the choice a run before kept, so that its queue, milestones and installation ID stay
  // when the same choice holds; the consent gate settles it once it knows the owner.
  s.analytics->Start(base::Context::Background(), stored.Analytics.ProductAnalytics,
                     stored.Analytics.ProductAnalyticsEpoch, std::chrono::steady_clock::now() - s.processStarted);
  s.analytics->setSelectedSpeechLocale(stored.Engine.Language);
  s.analyticsSessionListener = app::recordProductAnalyticsClientSessionAfterAuthRestore(
      s.auth.get(), [&s] { return s.auth->productAnalyticsAuthority(); }, s.analytics.get());
  s.statisticsAuthListener = app::recordAnonymousStatisticsAuthAfterRestore(s.auth.get(), s.anonymousStatistics.get());
  // Nothing is recorded until the consent gate applies the user's choice.
  s.anonymousStatistics->Start(s.shellLifetime.ctx, "objected", 1);
  s.usageStatistics->start(s.shellLifetime.ctx, stored.Analytics.AnonymousStatistics);
  s.acquisition->Start(s.shellLifetime.ctx);
  s.profiles->startup(base::Context::Background());
  s.personalities->startup(base::Context::Background());
  if (auto err = s.gameDefinitions->startup(s.shellLink.Events())) {
    base::Logf("Failed to load game definitions: {}", err.Message());
  }
  // Community games are rebuilt from their verified local copies before any profile runs.
  if (auto err = s.community->startup(s.shellLifetime.ctx)) {
    base::Logf("[Community] startup reconciliation: {}", err.Message());
  }
  if (auto err = s.gameAssociations->startup(s.shellLink.Events())) {
    base::Logf("Failed to load game associations: {}", err.Message());
  }
  s.gameDiscovery->startup(s.shellLink.Events());
  s.bindingDesktop->SetContext(s.shellLink.FileDialog());
  s.bindingDesktop->requireProfileMutationCoordinator();
  s.gremlin->SetContext(s.shellLink.FileDialog());
  s.inputCapture->SetContext(s.shellLink.Events());
  // Before the engine looks for its models: a model install a kill broke off is set right.
  s.modelAssets->recoverInterruptedInstalls();
  // Without the voice engine's resources the later services do not start, the tray included.
  if (auto err = s.voiceEngine->startup(&ctx)) {
    base::Error failed = base::Wrap(err, "initialize native voice services");
    base::Logf("[App] startup stopped: {}", failed.Message());
    s.gate.Finish(std::move(failed));
    return;
  }
  s.communityCheck = base::JThread("Community", [community = s.community] {
    if (auto err = community->CheckUpdates().second) base::Logf("[Community] update check: {}", err.Message());
  });
  s.manualIndex->startup(base::Context::Background());
  s.voiceEngine->SetDebugMode(s.settings->GetSettings().DebugMode);
  s.actionLog->startup(s.shellLink.Events());
  s.sessionFeedback->start();
  s.corrections->startup(base::Context::Background());
  s.notifications->startup(&ctx);
  (void)s.notifications->StartPolling();
  s.modelAssets->startup(&ctx);
  if (s.gate.Finish({})) base::Logf("[App] startup ready");
  s.vision.service->startup(base::Context::Background(), app::VisionWindowShellOf(s.shellLink));
  // A setup configured in an earlier run listens at once, or as soon as an account change lets
  // the engine start.
  s.configuredStart = app::startVoiceEngineForConfiguredSetup(app::ConfiguredStartDeps{
      .addAccountListener =
          [&s](std::function<void()> fn) {
            return s.auth->AddAuthStateListener([fn](const app::AuthState&, const app::AuthState&) { fn(); });
          },
      .reconcileLegacySetup = [&s] { return s.application->reconcileLegacySetup(); },
      .setupState = [&s] { return s.settings->GetSetupState(); },
      .setupAuthority =
          [&s] {
            const app::Settings now = s.settings->GetSettings();
            return std::pair{now.SetupState, now.Audio.MicDeviceID};
          },
      .start = [&s] { return s.voiceEngine->Start(); },
      .stop = [&s] { return s.voiceEngine->Stop(); },
  });
  s.application->AutoStartWindowMonitor();
  // The profile a previous run left on; later switches reach the tray through the App.
  for (const app::Profile& p : s.profiles->GetProfiles()) {
    if (p.Active) {
      s.tray->SetActiveProfile(p.Name);
      break;
    }
  }
  engine::TrayCallbacks trayActions;
  trayActions.OnShowHide = [&s] { s.application->ToggleWindow(); };
  trayActions.OnCheckForUpdates = [&s] {
    s.application->ShowWindow();
    s.updates->RequestUpdateCheck();
  };
  trayActions.OnMute = [&s] {
    if (auto err = s.voiceEngine->Mute()) base::Logf("[App] mute from the tray failed: {}", err.Message());
  };
  trayActions.OnQuit = [&s] { s.application->Quit(); };
  s.tray->Start(base::Context::Background(), trayActions);
}

// Signed in, closing hides the window to the tray. Without a tray on the screen (none on this
// desktop, not started, or an icon that nothing displays) there is nowhere to hide to, so
// closing quits.
bool BeforeClose(Services& s) {
  // A close asked for during the start-up held later launches: the copy stays or is ending now.
  base::ScopeExit decided([] { platform::ResumeHandOvers(); });
  if (s.quit->Quitting()) return false;
  if (!s.sessionFeedback->isPromptOpen() && s.trayFacility && s.tray->Running() && s.trayFacility->Displayed() &&
      s.auth->GetAuthState().Status == "authenticated") {
    s.application->HideWindow();
    if (auto err = s.notifications->sendWindowsToast(
            "Ombrel is still running in the system tray. Right-click the tray icon and choose "
            "Quit to close it.")) {
      base::Logf("Failed to show close-to-tray notification: {}", err.Message());
    }
    return true;
  }
  // Held while the feedback prompt is open; otherwise the quit sequence runs.
  return s.sessionFeedback->handleWindowClose();
}

}  // namespace

void SetLifecycleCallbacks(Services& s, platform::ShellOptions& options,
                           std::function<void(const std::string& url)> announceURL) {
  options.callbacks.on_startup = [&s, announceURL](platform::ShellContext& ctx) { Startup(s, ctx, announceURL); };
  // A sign-in link this copy was started with is handled once the UI can show its outcome.
  options.callbacks.on_ui_ready = [&s](platform::ShellContext&) {
    // A copy the updater restarted proves that it came up.
    if (auto err = app::ProcessUpdateHandover().AcknowledgeStartupHealth(base::VersionText())) {
      base::Logf("Failed to acknowledge updater startup health: {}", err.Message());
    }
    (void)s.analytics->RecordPerformance("startup_ui_ready", std::chrono::steady_clock::now() - s.processStarted);
    if (s.auth->handleOAuthDeepLinkArgs(s.launchArgs)) s.application->ShowWindow();
  };
  options.callbacks.on_before_close = [&s](platform::ShellContext&) { return BeforeClose(s); };
  options.callbacks.on_shutdown = [&s](platform::ShellContext&) {
    // Its batch rides the shell's lifetime: one the collector is answering lands before the
    // cancel would cut it off and send it again at the next start.
    s.anonymousStatistics->endSending(base::Context::Background());
    s.shellLifetime.cancel();
    // The bridge's close waits for its calls: a key capture would wait for a press forever.
    s.inputCapture->Shutdown();
    s.overlay->Close();
    s.manualIndex->shutdown();
    // Nothing is sent at shutdown; the workers get 2 s to stop.
    auto stopping = base::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
    if (s.analyticsSessionListener) s.analyticsSessionListener();
    if (s.statisticsAuthListener) s.statisticsAuthListener();
    s.usageStatistics->shutdown();
    s.analytics->Shutdown(stopping.ctx);
    if (!s.anonymousStatistics->Shutdown(stopping.ctx)) base::Logf("[AnonymousStatistics] worker still running at shutdown");
    s.acquisition->Shutdown();
    stopping.cancel();
    s.modelAssets->shutdown();
    s.onboardingDemo->shutdownDemoReview();
    // The shell destroys its context once this returns, and the services' threads live on (the
    // quit sequence's engine stop, the tray's, the bridge's calls): what they send goes nowhere.
    s.voiceEngine->detachShell();
    s.updates->detachShell();
    s.application->detachShell();
    s.notifications->detachShell();
    s.shellLink.Detach();
  };
  // A second launch is the user looking for this copy: its window comes back (from the tray,
  // hidden or minimised), after any sign-in link the launch carried is handled.
  options.on_second_instance = [&s](const std::vector<std::string>& second, const std::string&) {
    (void)s.auth->handleOAuthDeepLinkArgs(second);
    base::Logf("[App] second launch: showing the window");
    s.application->ShowWindow();
  };
}

}  // namespace ombrel::program
