// The voice engine service's wiring and environment: what the start-up code hands it before
// the UI can call the service, the seams that replace the process's own, and the voice
// resources `startup` creates for the life of the process.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/auth/api/base_url.h"
#include "app/settings/settings_service.h"
#include "app/tooling/starter_generation.h"
#include "app/voiceengine/collaborators.h"
#include "app/voiceengine/devices/wake_word_compiler.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/service_factories.h"
#include "app/voiceengine/start/start_state.h"
#include "base/errors/error.h"
#include "crashlog/crashlog.h"
#include "engine/pipeline/core/sync.h"
#include "engine/gateway/token_provider.h"
#include "engine/models/model_manager.h"
#include "engine/interfaces/vision.h"
#include "platform/audio/audio_context.h"
#include "platform/folders/folders.h"
#include "platform/shell/shell_context_hold.h"

namespace ombrel::bindings {
class BindingService;
}

namespace ombrel::app {

class App;
class CommandAccount;
class AuthService;
class PersonalityService;
class NotificationService;
class ManualCommandIndexService;
class VoiceEngineService;

// What the start-up code hands the service when it makes it: the neighbouring services every
// operation reads. The application, made later over this service, is handed over by
// setApplication.
struct VoiceEngineHosts {
  std::shared_ptr<engine::WindowDetector> windowDetector{};
  std::shared_ptr<SettingsService> settingsService{};
  AuthService* authService = nullptr;
  std::shared_ptr<engineProfileSource> profileService{};
  std::shared_ptr<CommandAccount> cacheAccount{};  // the signed-in account for the private cache
};

// Written once before the UI can call the service, only read afterwards.
struct ServiceWiring {
  App* app = nullptr;
  std::shared_ptr<CommandAccount> cacheAccount;  // the signed-in account for the private cache
  GameConfigLookup gameConfigs;                  // the game library's effective configurations
  // The desktop's foreground window; each start hands it to its pipeline so cloud resolves
  // name the window the player looks at. None sends no window.
  std::shared_ptr<engine::WindowDetector> windowDetector;
  std::shared_ptr<engineProfileSource> profileService;
  std::shared_ptr<SettingsService> settingsService;
  AuthService* authService = nullptr;
  std::shared_ptr<gateway::TokenProvider> gatewayTokens;  // the account service's token faces
  std::shared_ptr<PersonalityService> personalityService;
  std::shared_ptr<engineCacheService> cacheService;
  std::shared_ptr<engineActionLog> actionLog;
  std::shared_ptr<engineCorrectionService> correction;
  std::shared_ptr<bindings::BindingService> bindingSvc;
  std::shared_ptr<engineVisionDesktopService> visionDesktopService;
  std::shared_ptr<NotificationService> notificationService;
  std::shared_ptr<ManualCommandIndexService> manualIndexService;
  std::shared_ptr<StarterGenerator> starterGenerator;
  std::shared_ptr<engineFillerQualification> fillerQualification;
  std::shared_ptr<engineFillerQualification> fillerQualificationDiagnostics;
  std::shared_ptr<engineProductAnalytics> productAnalytics;
  MilestoneRecorder anonymousStatistics;
  engineAcquisitionRecorder acquisition;
  std::function<void(const std::string& state)> engineStateObserver;
  // An extra hook of the event funnel; the application leaves it unset.
  std::function<void(const std::string& name, const nlohmann::json& payload)> eventEmitter;
  // The replaceable component factories (speech engines, wake-word test parts).
  serviceFactories factories;

  // --- Environment seams: the process's own unless replaced before startup ---
  platform::EnvLookup env = platform::ProcessEnv;
  BuildEndpoints buildEndpoints = BuildTimeEndpoints();
  std::optional<std::filesystem::path> configDirOverride;  // else platform::ConfigDir(env)
  std::function<base::Result<std::unique_ptr<platform::AudioContext>>()> newAudioContext;
  std::function<base::Result<models::ModelManager>()> newModelManager;
  // A status report only reads: the user's model folders are not made.
  bool readOnlyModelFolders = false;
  // Builds the screen-watcher engine at start-up; unset: the service runs without one.
  std::function<std::shared_ptr<engine::VisionService>(VoiceEngineService&)> newWatcherEngine;
  // Builds focus capture's handler (installed on the pipeline) and the watcher planner at every
  // engine start; unset: the engine runs without focus capture. The caller holds mu.
  std::function<void(VoiceEngineService&, const std::shared_ptr<engine::Pipeline>&)> startFocusCapture;
  std::function<base::Result<std::filesystem::path>(crashlog::CrashReport)> writeCrashReport;
  // Replaces the engine start after its preconditions (tests of the service core); unset: the
  // start sequence. The caller holds mu.
  std::function<base::Error(VoiceEngineService&, bool allowRecognitionFallback,
                            const std::string& captureDeviceOverride)>
      startSequence;
};

// Process-lifetime voice resources, created by startup.
struct VoiceResources {
  // The shell's context from startup to the shell's shutdown: the engine's threads outlive it.
  platform::ShellContextHold shell;
  std::shared_ptr<platform::AudioContext> malgoCtx;
  std::shared_ptr<models::ModelManager> modelManager;
  std::shared_ptr<engine::VisionService> watcherEngine;
  std::shared_ptr<WakeWordCompiler> wakeWordCompiler;
};

// What a part asks of the service as a whole, filled by the service: mute and unmute (the
// watcher actions run them; they start and stop the whole engine) and the wiring's hooks that
// take the whole service (the replaced start sequence, focus capture's start; both run with mu
// held and only when the wiring set them).
struct serviceOperations {
  std::function<base::Error()> mute, unmute;
  std::function<bool()> isMuted;
  std::function<base::Error(bool allowRecognitionFallback, const std::string& device)> replacedStartSequence;
  std::function<void(const std::shared_ptr<engine::Pipeline>&)> startFocusCapture;
};

// What every part of the service shares: the wiring, the voice resources, the engine runtime
// (under mu) and the service's detached tasks, with the reads each part makes of them. The
// service holds it and hands each part a reference; no part owns any of it.
struct ServiceShared : ServiceWiring, VoiceResources, EngineRuntimeState {
  std::filesystem::path configDir() const;
  std::string resolveGatewayURL() const;
  // The catalogue locale of the settings' recognition language.
  std::string selectedSpeechLocale();
  // The published pipeline, read without mu.
  std::shared_ptr<engine::Pipeline> currentPublishedPipeline() const;
  // The speech engine of the running engine and its voice, read under activeTTSMu.
  std::shared_ptr<engine::TTSEngine> activeTTS();
  std::string activeRuntimeVoiceID();
  void setActiveTTSLocked(std::shared_ptr<engine::TTSEngine> engine, std::string voiceID);
  // A copy of the profile with exactly this ID, or for an empty ID of the running pipeline's
  // profile (none when gone), else of the stored active one; the second without its commands.
  // Neither takes a lock.
  std::optional<Profile> findProfileByIDOrActive(const std::string& id);
  std::optional<Profile> findProfileWithoutCommandsByIDOrActive(const std::string& id);
  // The profile as its application takes it: without its commands where the manual index
  // service reads them from the store itself, whole otherwise.
  std::optional<Profile> findProfileToApplyByIDOrActive(const std::string& id);
  // On the service's task group, joined first when the service goes away.
  void runDetached(std::function<void()> task) { tasks.Go(std::move(task)); }

  std::mutex activeTTSMu;  // a leaf: guards activeTTSEngine against readers without mu
  engine::TaskGroup tasks;
  // Pipelines the service let go of, released here rather than under mu; joined by the
  // service's destructor.
  engine::TaskGroup pipelineReaper;
};

}  // namespace ombrel::app
