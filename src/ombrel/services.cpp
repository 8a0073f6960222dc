#include "ombrel/services.h"
#include "ombrel/vision_wiring.h"

#include <malloc.h>
#include <nlohmann/json.hpp>

#include "app/actionlog/bridge/action_log_bindings.h"
#include "app/auth/auth_bindings.h"
#include "app/personalities/personality_bindings.h"
#include "app/profiles/profile_bindings.h"
#include "app/settings/settings_bindings.h"
#include "app/shell/bridge/app_bindings.h"
#include "app/shell/bridge/window_bindings.h"
#include "app/usagestatistics/usage_statistics_bindings.h"
#include "app/shell/profilemutation/binding_coordinator.h"
#include "app/shell/profilemutation/voice_engine_runtime.h"
#include "app/shell/bridge/bound_objects.h"
#include "app/update/update_checker_choice.h"
#include "app/shell/endpoints.h"
#include "app/shell/lifecycle/startup_call_hold.h"
#include "app/shell/gamedetection/window_detector.h"
#include "app/voiceengine/service_assembly.h"
#include "app/voiceengine/modes/system_chat_history.h"
#include "app/voiceengine/bridge/voice_engine_bindings.h"
#include "app/bindings/binding_desktop_bridge.h"
#include "app/commands/command_bindings.h"
#include "app/gremlin/gremlin_bindings.h"
#include "app/inputcapture/input_capture_bindings.h"
#include "ombrel/actionlog_wiring.h"
#include "ombrel/cache_wiring.h"
#include "ombrel/correction_wiring.h"
#include "engine/resolver/cachefile/parallel_chunks.h"
#include "ombrel/community_wiring.h"
#include "ombrel/session_feedback_wiring.h"
#include "app/sessionfeedback/bridge/session_feedback_bindings.h"
#include "ombrel/asset_wiring.h"
#include "app/gameassociations/association_bindings.h"
#include "app/gameassociations/association_wiring.h"
#include "app/shell/bridge/bridge_args.h"
#include "app/gamediscovery/service/discovery_bindings.h"
#include "app/vision/vision_bindings.h"
#include "ombrel/game_library_wiring.h"
#include "ombrel/onboarding_wiring.h"
#include "app/onboarding/activation_bindings.h"
#include "app/onboarding/demo/demo_bindings.h"
#include "app/onboarding/filler_qualification_bindings.h"
#include "ombrel/profile_adapters.h"
#include "ombrel/starter_wiring.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "ombrel/analytics_wiring.h"
#include "base/text/quote.h"
#include "base/text/version.h"
#include "platform/overlay/overlay_window.h"
#include "platform/shell/single_instance.h"
#include "platform/tray/appindicator_tray.h"

namespace ombrel::program {
namespace {

constexpr int kAllocatorArenas = 2;

}  // namespace

Services::Services(bool headless_, std::vector<std::string> args, const WindowDetectorOf& appWindowDetector)
    : headless(headless_), launchArgs(std::move(args)) {
  // Before the services' threads exist: glibc would give each thread an allocator arena of
  // its own (up to eight per core), and every arena keeps what its threads freed, so the
  // decode threads of a learned cache's load alone left about a hundred MiB resident.
  mallopt(M_ARENA_MAX, kAllocatorArenas);
  resolver::SetAllocatorArenas(kAllocatorArenas);
  create(appWindowDetector);
  bind();
}

void Services::create(const WindowDetectorOf& appWindowDetector) {
  // The desktop's windows and processes, read by the engine and by the App's window monitor.
  const auto windowDetector = std::make_shared<app::DesktopWindowDetector>();

  anonymousStatistics = app::NewAnonymousStatisticsService(
      app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints()), std::string(base::VersionText()));
  authStatistics = AuthStatisticsOf(anonymousStatistics.get());
  app::AuthServiceOptions authOptions;
  authOptions.events = shellLink.Events();
  authOptions.dialog = shellLink.Dialog();
  authOptions.statistics = authStatistics.get();
  auth = app::NewAuthService(std::move(authOptions));
  setupDiagnostics = app::NewSetupDiagnosticsService(*auth);
  analytics = app::NewProductAnalyticsService(
      app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints()), std::string(base::VersionText()));
  usageStatistics = std::make_unique<app::UsageStatisticsService>(app::UsageStatisticsOptions{
      app::NewAuthServiceUsageAccount(*auth), analytics.get(), anonymousStatistics.get(), setupDiagnostics.get(),
      shellLink.Events(), nullptr, nullptr,
      [this](bool wanted, uint64_t epoch) {
        if (auto err = settings->saveProductAnalyticsChoice(wanted, epoch)) {
          base::Logf("[Analytics] choice not kept for the next start: {}", err.Message());
        }
      }});
  acquisition = app::NewAcquisitionService(app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints()),
                                           auth.get(), auth.get());
  acquisition->SetUsageChoice([this] {
    if (usageStatistics->accepted()) return app::acquisitionConsent::kAccepted;
    return usageStatistics->declined() ? app::acquisitionConsent::kDeclined : app::acquisitionConsent::kUndecided;
  });
  usageStatistics->setDecisionListener([this] { acquisition->usageChoiceChanged(); });
  auth->setOAuthCallbackActivator([this] { application->ShowWindow(); });

  settings = std::make_shared<app::SettingsService>();
  profiles = std::make_shared<app::ProfileService>();
  profiles->setAnonymousStatistics([this](const std::string& gameID) { anonymousStatistics->RecordProfileCreated(gameID); });
  profiles->setAcquisition([this](const std::string& milestone) { acquisition->Record(milestone); });
  profiles->setProductAnalytics([this](const std::string& gameID) { analytics->RecordProfileCreated(gameID); });
  settings->SetAnonymousStatistics(
      [this](const std::string& milestone, const std::map<std::string, std::string>& props) {
        app::AnalyticsProperties p(props.begin(), props.end());
        anonymousStatistics->RecordMilestone(milestone, p);
      });
  profiles->SetAuthService(auth.get());
  personalities = std::make_shared<app::PersonalityService>();
  personalities->SetAuthService(auth.get());

  // The bindings' UI service reads and changes binding files and sets through the store.
  std::shared_ptr<app::AccessTokenProvider> tokens(std::shared_ptr<void>(), auth.get());  // auth outlives it
  bindingDesktop = app::NewBindingDesktopService(BindingProfilesOf(profiles), tokens,
                                                 settings->GetSettings().Engine.GatewayURL);
  auth->AddAuthStateListener([this](const app::AuthState& previous, const app::AuthState& next) {
    bindingDesktop->HandleAuthStateChange(previous, next);
  });

  // Command management sees the profiles through the store and the account through its session.
  commandAccount = app::NewAuthServiceCommandAccount(*auth);
  const std::shared_ptr<app::CommandProfileSource> commandProfiles = CommandProfilesOf(profiles);
  corrections = std::make_shared<app::CorrectionService>(commandAccount, commandProfiles);

  voiceEngine = app::NewVoiceEngineService({.hosts = {.windowDetector = windowDetector,
                                                      .settingsService = settings,
                                                      .authService = auth.get(),
                                                      .profileService = EngineProfilesOf(profiles),
                                                      .cacheAccount = commandAccount}});
  voiceEngine->SetPersonalityService(personalities);
  voiceEngine->SetBindingService(bindingDesktop->Inner());
  vision = app::NewWiredVisionDesktopService(profiles, [this](bool lifted) {
    shellLink.Use([=](platform::ShellContext& shell) { shell.LiftWindowMinSize(lifted); });
  });
  voiceEngine->SetVisionService(vision.service);
  WireWatcherEngine(*voiceEngine, profiles, auth.get(), personalities);
  WireUsageRecorders(*this);
  WireFocusCapture(*voiceEngine, vision, auth.get());
  // The engine's first voice and first resolved command are install milestones.
  voiceEngine->setAcquisition([this](const std::string& milestone) { acquisition->Record(milestone); });

  // The system assistant's chat belongs to the action log's owner of the current account.
  systemChat = std::make_shared<app::SystemChatHistory>(app::SystemChatHistory::Options{
      [this] {
        const std::string user = auth->GetUserID();
        return user.empty() ? std::string("guest") : "user:" + user;
      },
      [this](std::string_view name, std::string_view payload) {
        voiceEngine->emitEvent(std::string(name), nlohmann::json::parse(payload));
      },
      nullptr});
  settings->SetDebugModeChangeCallback([this](bool on) { voiceEngine->SetDebugMode(on); });
  // The running engine's chat lines, and the settings it takes without a restart.
  voiceEngine->setSystemChatSink(app::NewSystemChatHistorySink(systemChat));
  settings->SetSettingsChangeCallback(
      [this](const app::Settings& previous, const app::Settings& next, uint64_t generation) {
        voiceEngine->ApplyRuntimeFeatureSettings(next, generation);
        if (previous.SetupState != "configured" && next.SetupState == "configured") {
          acquisition->Record("onboarding_completed");
          app::recordAnonymousStatisticsOnboardingCompleted(auth.get(), anonymousStatistics.get());
        }
        (void)analytics->recordClientSessionForAuthority(auth->productAnalyticsAuthority());
      });
  manualIndex = std::make_shared<app::ManualCommandIndexService>(commandAccount, commandProfiles, shellLink.Events());
  voiceEngine->setManualCommandIndexService(manualIndex);
  manualIndex->setRefreshHandler(
      [this](const std::string& id) { voiceEngine->profiles().refreshPreparedManualIndex(id); });
  manualIndex->setAuthResetHandler([this](uint64_t generation) {
    profiles->refreshAssociationProjection("");
    voiceEngine->profiles().reconcileProfileForAuthTransition(generation);
    // In the background: the new account's associations, then what discovery finds for it.
    if (gameDiscovery) {
      gameDiscovery->rescanInBackground("Failed to refresh game discovery after account change: ", [this] {
        if (base::Error err = gameAssociations->reconcileCapturedAuthority(gameConfigs->effectiveGames(),
                                                                           gameAssociations->captureAuthority())) {
          base::Logf("[GameAssociations] account reconciliation failed error={}", base::Quote(err.Message()));
        }
      });
    }
  });
  cache = std::make_shared<app::CacheService>(commandAccount);
  voiceEngine->SetCacheService(EngineCacheServiceOf(cache));
  voiceEngine->SetCorrectionService(EngineCorrectionServiceOf(corrections));
  actionLog = std::make_shared<app::ActionLogService>(app::ActionLogOptions{platform::ConfigDir()});
  actionLog->SetAuthService(AuthServiceActionLogAccount(*auth));
  voiceEngine->SetActionLogService(EngineActionLogOf(actionLog));
  sessionFeedback = NewApplicationSessionFeedback(*this);
  actionLog->setReceivers(
      {.productAnalyticsOutcome =
           [this](const engine::CommandOutcome& o) { analytics->RecordCommandOutcome(AnalyticsOutcomeOf(o)); },
       .productAnalyticsAction = [this](const std::string& source, std::chrono::milliseconds latency,
                                        bool success) { analytics->RecordAction(source, latency, success); },
       .anonymousStatistics =
           [this](const engine::CommandOutcome& o) { anonymousStatistics->RecordCommandOutcome(AnalyticsOutcomeOf(o)); },
       .acquisition = [this](const std::string& milestone) { acquisition->Record(milestone); },
       .sessionFeedback = [this](const engine::ActionLogEntry& e) { sessionFeedback->recordInteraction(e); }});
  voiceEngine->setStarterGenerator(NewApplicationStarterGenerator(*this));
  activation = NewApplicationActivationService(*this);
  onboardingDemo = NewApplicationOnboardingDemo(*this);
  std::shared_ptr<app::engineFillerQualification> fillerDiagnostics, fillerAdmitted;
  fillerQualification = app::newFillerQualificationService(
      app::fillerQualificationVoice{&fillerDiagnostics, &fillerAdmitted},
      {.staging = app::fillerQualificationStagingBuild(app::BuildTimeEndpoints()),
       .env = platform::ProcessEnv,
       .clock = &base::SystemClock(),
       .account = NewFillerQualificationAccount(*auth)});
  voiceEngine->setFillerQualification(std::move(fillerDiagnostics), std::move(fillerAdmitted));
  hardware = app::NewHardwareService();
  gremlin = std::make_unique<app::JoystickGremlinService>();
  inputCapture = std::make_unique<app::InputCaptureService>();

  app::NotificationServiceOptions notifyOptions;
  notifyOptions.http = std::make_shared<base::HttpClient>();
  notifyOptions.gatewayURL = [] {
    return app::runtimeGatewayURL(platform::ProcessEnv, app::BuildTimeEndpoints());
  };
  notifyOptions.version = std::string(base::VersionText());
  notifyOptions.settings = [this] { return settings->GetSettings().Notifications; };
  notifyOptions.toaster = platform::DesktopToaster("Ombrel");
  notifications = std::make_shared<app::NotificationService>(std::move(notifyOptions));
  voiceEngine->setNotificationService(notifications);
  modelAssets = NewApplicationModelAssetService(*auth, settings, profiles);
  piperVoices = NewApplicationPiperVoiceOperations(shellLink, voiceEngine, settings, profiles);
  resourceUsage = std::make_unique<app::ResourceUsageService>();
  updates = std::make_unique<app::UpdateService>(
      app::createUpdateChecker(std::string(base::VersionText()), app::defaultAPIBaseURL(app::BuildTimeEndpoints())),
      std::string(base::VersionText()));

  // The game library. Definitions publish into the bindings' defaults service, so profiles take
  // their game's effective actions from the definition service; the App, the profile store and
  // the voice engine read the runtime effective games.
  catalogueHttp = std::make_shared<base::HttpClient>();
  gameDefinitions = std::make_shared<app::GameDefinitionService>(bindingDesktop->Defaults(),
                                                                 platform::ConfigDir() / "game-definitions");
  gameConfigs = std::make_shared<app::GameConfigService>(gameDefinitions);
  app::CommunityGameServiceOptions communityOptions;
  communityOptions.definitions = gameDefinitions;
  communityOptions.baseURL = app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints());
  communityOptions.token = [tokens] { return tokens->AccessToken(); };
  communityOptions.configDir = platform::ConfigDir();
  community = std::make_shared<app::CommunityGameService>(std::move(communityOptions));
  gameDefinitions->setEmergencyCommunityStop([this](const std::string& id) { return application->stopCommunityGame(id); });
  profiles->setGameConfigLookup(RuntimeProfileGameConfigs());
  voiceEngine->setGameConfigs(RuntimeEngineGameConfigs());
  voiceEngine->setGamePersonalities([](const std::string& id) -> std::optional<app::GamePersonalityPrompt> {
    auto p = app::gamePersonalityByID(id);
    if (!p) return std::nullopt;
    return app::GamePersonalityPrompt{p->Prompt, p->Description};
  });
  bindingDesktop->SetGameCatalogue(BindingGameCatalogueOf());
  gameAssociations = app::NewWiredGameAssociationService(platform::ConfigDir(), auth.get(), profiles, gameConfigs,
                                                         gameDefinitions);
  {
    app::gameDiscoveryDeps deps;
    deps.chooseDirectory = [dialogs = shellLink.FileDialog()] {
      return dialogs->OpenFile({.Title = "Add game location", .Folder = true});
    };
    gameDiscovery = NewGameDiscoveryService(gameConfigs, settings, std::move(deps));
    gameDiscovery->setAssociationService(gameAssociations);
    bindingDesktop->SetGameDiscovery(app::BindingGameDiscoveryOf(gameDiscovery));
  }
  createApplication(appWindowDetector ? appWindowDetector(windowDetector) : windowDetector);

  // On a desktop the icon goes to the notification area; headless, it is only recorded.
  if (!headless) {
    if (auto t = platform::NewAppIndicatorTray()) {
      trayFacility = *t;
    } else {
      base::Logf("[App] tray unavailable: {}", t.error().Message());
    }
  }
  tray = app::NewTrayService(trayFacility);
  voiceEngine->setEngineStateObserver([this](const std::string& state) { tray->SetStateText(state); });

  // The working indicator's thread exists from here on; headless, it shows nothing.
  platform::overlay::OverlayWindowOptions overlayOptions;
  overlayOptions.headless = headless;
  overlay = std::make_unique<app::overlay::workingOverlayController>(
      platform::overlay::newWorkingOverlayWindow(std::move(overlayOptions)));
  application->SetWorkingOverlayPreview([this](bool on) { overlay->SetPreview(on); });
  voiceEngine->setResolveActivityObserver([this](bool active) { overlay->SetActive(active); });
  settings->SetWorkingOverlayChangeCallback([this] { overlay->RefreshSettings(*settings); });

  quit = std::make_unique<app::QuitSequence>([this] {
    // A launch from now on would be lost with this copy: it waits to run in its place.
    platform::EndHandOversForExit();
    fillerQualification->revokeOwner();
    notifications->StopPolling();
    overlay->Close();
    quit->SetQuitting();
    application->StopWindowMonitor();
    vision.selector->Shutdown();  // frees a bridge thread waiting on a selection
    shellLink.Use([](platform::ShellContext& shell) { shell.Quit(); });
    tray->Quit();
    if (auto err = voiceEngine->Stop()) base::Logf("Failed to stop voice engine on quit: {}", err.Message());
  });
}

// Made once every service it works over exists; the services that call back into it are handed
// it here.
void Services::createApplication(std::shared_ptr<engine::WindowDetector> windowDetector) {
  application = std::make_unique<app::App>(app::AppParts{
      // The profile and setup transactions run over the store, the settings and the engine.
      .profileService = profiles,
      .settingsService = settings,
      .activeProfileObserver = [this](const std::string& name) { tray->SetActiveProfile(name); },
      .profileRuntime = app::NewVoiceEngineProfileRuntime(voiceEngine),
      .setupReadiness = [this] { return voiceEngine->GetSetupReadiness(); },
      .gameConfigService = SetupGameConfigsOf(gameConfigs),
      .runtimeEffectiveGameConfig = RuntimeEngineGameConfigs(),
      // Automatic profile switching reads the games and the account's enabled executables.
      .monitorGames = MonitorGamesOf(gameConfigs),
      .findEnabledGameKey =
          [associations = gameAssociations](const std::string& name, const std::string& path) {
            return associations->findEnabledGameKey(name, path);
          },
      .gameCatalogue = gameConfigs,
      .gameDefinitionService = gameDefinitions,
      .gameAssociationService = gameAssociations,
      // The detected games without a profile come from a full scan, awaited (not queued).
      .scanInstalledGames = [discovery = std::weak_ptr<app::GameDiscoveryService>(gameDiscovery)]()
          -> base::Result<std::vector<std::string>> {
        auto d = discovery.lock();
        if (!d) return base::Fail(base::Error::New("game discovery is not available"));
        std::vector<std::string> ids;
        for (const app::GameDiscoveryInstallation& i : d->rescan(false).Installations) ids.push_back(i.GameID);
        return ids;
      },
      .windowDetector = std::move(windowDetector)});

  // The bindings' UI service and the engine edit profiles through the App, so the engine follows.
  voiceEngine->setApplication(application.get());
  bindingDesktop->SetProfileMutationCoordinator(app::AppProfileMutationCoordinator(*application));
  voiceEngine->setProfileMutations(app::AppEngineProfileMutations(*application));
  voiceEngine->setProfileCoordinator(app::AppWatcherProfileCoordinator(*application));
  gameDefinitions->setCommunityMutation(CommunityMutationHook(*application, profiles, bindingDesktop->Inner()));
  // A changed definition re-applies its game's running profiles, and may change where and how
  // its game is found.
  gameDefinitions->setChangeHandler(
      [inner = DefinitionChangeHandler(*application, profiles, bindingDesktop->Inner()),
       discovery = std::weak_ptr<app::GameDiscoveryService>(gameDiscovery)](const std::string& id) {
        base::Error err = inner(id);
        if (auto d = discovery.lock()) d->rescanInBackground("Failed to refresh game discovery after definition change: ");
        return err;
      });
}

// In the bound objects' order; an object with no method bound here answers "not available in
// this build".
void Services::bind() {
  app::DeclareBoundObjects(*table);
  app::BindApp(*table, *application);
  app::BindWindowOperations(*table, shellLink);
  app::BindAuthService(*table, *auth);
  app::BindSettingsService(*table, *settings);
  app::BindUsageStatisticsService(*table, *usageStatistics);
  // Edits the running engine must follow go through the App's transactions.
  app::BindProfileService(*table, *profiles, [this](const std::string& id, const std::function<base::Error()>& mutation) {
    return application->mutateProfileRuntimeAware(id, mutation);
  });
  app::BindPersonalityService(*table, *personalities);
  BindGameLibrary(*table, *gameConfigs, *gameDefinitions);
  BindCommunityGameService(*table, *community);
  BindDefinitionAuthoring(*table, *gameDefinitions, shellLink.FileDialog(), !headless);
  app::BindGameAssociationService(*table, *gameAssociations);
  app::BindGameDiscoveryService(*table, *gameDiscovery);
  app::BindVisionDesktopService(*table, *vision.service);
  app::BindVoiceEngineService(*table, *voiceEngine, systemChat);
  app::BindBindingDesktopService(*table, *bindingDesktop);
  app::BindJoystickGremlinService(*table, *gremlin);
  app::BindInputCaptureService(*table, *inputCapture);
  app::BindManualCommandIndexService(*table, *manualIndex);
  app::BindCacheService(*table, *cache);
  app::BindActionLogService(*table, *actionLog);
  app::BindCorrectionService(*table, *corrections);
  app::BindHardwareService(*table, *hardware);
  app::BindNotificationService(*table, *notifications);
  app::BindResourceUsageService(*table, *resourceUsage);
  app::BindUpdateService(*table, *updates);
  app::BindSessionFeedbackService(*table, *sessionFeedback);
  app::BindActivationService(*table, *activation);
  app::BindOnboardingDemo(*table, *onboardingDemo);
  app::BindModelAssetService(*table, *modelAssets);
  app::BindPiperVoiceOperations(*table, *piperVoices);
  app::BindFillerQualificationService(*table, *fillerQualification);
  // The UI may call while the start-up callback still starts the services.
  app::HoldBridgeCallsUntilStarted(*table, gate);
  // A quit or a close asked for during the start-up waits for it; a launch meanwhile would be
  // handed to this copy and lost with it if the copy then ends. It waits instead: for this copy
  // to end (and runs in its place), or to stay (the close hid the window, the quit asked for
  // feedback first, the start-up never ended), when it is handed over after all. A close is
  // decided in the window's loop, which resumes them (BeforeClose); headless, nothing closes.
  for (const char* method : {"Quit", "CloseWindow"}) {
    const bool decidedHere = std::string_view(method) == "Quit" || headless;
    table->Bind("App", method, [this, decidedHere, held = table->Find("App", method)](const nlohmann::json& args) {
      if (gate.Finished()) return held(args);
      platform::PauseHandOvers();
      auto result = held(args);
      if (decidedHere || !result) platform::ResumeHandOvers();
      return result;
    });
  }
}

}  // namespace ombrel::program
