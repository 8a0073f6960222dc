#include "app/voiceengine/voice_engine_service.h"

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "base/demangle.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "platform/executable_path.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

std::string listText(const std::vector<std::string>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

// The fault's type name and text.
std::pair<std::string, std::string> describeFault(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return {base::Demangle(typeid(e).name()), e.what()};
  } catch (...) {
    const std::type_info* t = abi::__cxa_current_exception_type();
    return {t ? base::Demangle(t->name()) : "unknown", "unknown fault"};
  }
}

}  // namespace

VoiceEngineService::VoiceEngineService() = default;

VoiceEngineService::VoiceEngineService(VoiceEngineHosts hosts) {
  app = hosts.app;
  windowDetector = std::move(hosts.windowDetector);
  settingsService = std::move(hosts.settingsService);
  authService = hosts.authService;
  profileService = std::move(hosts.profileService);
  cacheAccount = std::move(hosts.cacheAccount);
}

VoiceEngineService::~VoiceEngineService() {
  // The engine-wide switch handlers must not outlive the service they call.
  if (registeredSwitchHandlers_) {
    engine::SetSwitchBindingSetHandler(nullptr);
    engine::SetSwitchProfileHandler(nullptr);
  }
  {
    std::lock_guard lk(mu);
    if (streamingMonitorCancel) streamingMonitorCancel();  // a task of tasks_, joined below
    profiles_.cancelResolvePolicyRefreshLocked();          // so is the policy refresh
  }
  static_cast<void>(StopWakeWordTest());  // its watchdog is a task of tasks_ too
  tasks_.Wait();
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(mu);
    running = pipeline;
    engineStart_.stopVariantRefresherLocked();
  }
  if (running) static_cast<void>(running->Stop());
  running.reset();
  pipelineReaper_.Wait();  // the released pipelines call into this service until they are gone
  attributionRecords_.Close();  // after every pipeline that could post one
}

fs::path VoiceEngineService::configDir() const {
  return configDirOverride ? *configDirOverride : platform::ConfigDir(env);
}

void VoiceEngineService::runDetached(std::function<void()> task) { tasks_.Go(std::move(task)); }

void VoiceEngineService::recordMilestone(std::string milestone, std::map<std::string, std::string> props) {
  if (!anonymousStatistics) return;
  runDetached([record = anonymousStatistics, milestone = std::move(milestone), props = std::move(props)] {
    record(milestone, props);
  });
}

// ---------------- Start-up ----------------

base::Error VoiceEngineService::startup(platform::ShellContext* shell) {
  ctx.store(shell);

  engine::SetSwitchBindingSetHandler([this](const std::string& profileID, const std::string& setName) {
    return profiles_.switchBindingSetByName(profileID, setName);
  });
  engine::SetSwitchProfileHandler(
      [this](const std::string& name) { return profiles_.switchProfileByNameOrIDWithTrigger(name, "system_action"); });
  registeredSwitchHandlers_ = true;

  auto audio = newAudioContext ? newAudioContext() : platform::InitAudioContext();
  if (!audio) return base::Wrap(audio.error(), "initialize audio context");
  malgoCtx = std::shared_ptr<platform::AudioContext>(std::move(*audio));

  base::Result<models::ModelManager> manager = [&]() -> base::Result<models::ModelManager> {
    if (newModelManager) return newModelManager();
    if (!configDirOverride) return models::NewModelManager(CatalogueVoiceLookup());
    auto exe = platform::ExecutablePath();
    return models::ModelManager(models::BundledModelRoot(exe ? *exe : fs::path()),
                                *configDirOverride / "models", CatalogueVoiceLookup());
  }();
  if (!manager) return base::Wrap(manager.error(), "create model manager");
  modelManager = std::make_shared<models::ModelManager>(std::move(*manager));
  if (base::Error err = modelManager->EnsureDirectories()) {
    base::Outf("Failed to create model directories: {}\n", err.Message());
  }

  const std::vector<std::string> missing = modelManager->CheckModels("");
  emitEvent("ombrel:model-status", nlohmann::json{{"loaded", missing.empty()}, {"missing", missing}});
  if (!missing.empty()) base::Outf("Missing models: {}\n", listText(missing));

  if (newWatcherEngine) {
    watcherEngine = newWatcherEngine(*this);
    // A watcher's trigger runs the action its user chose through this service.
    if (auto* actions = dynamic_cast<engine::WatcherActionHost*>(watcherEngine.get())) {
      actions->SetActionExecutor([this](const std::string& resultText, const engine::WatcherConfig& watcher) {
        return profiles_.executeWatcherTriggerAction(resultText, watcher);
      });
    }
    if (watcherEngine && visionDesktopService) visionDesktopService->setWatcherEngine(watcherEngine);
  }
  auto countWatchers = [this] {
    if (!actionLog || !watcherEngine) return;
    const engine::VisionState state = watcherEngine->GetState();
    actionLog->SetWatcherCounts(state.TotalWatcherCount, state.ActiveWatcherCount);
  };
  if (shell) shell->OnEvent("ombrel:watcher-state-changed", [countWatchers](const nlohmann::json&) { countWatchers(); });
  if (actionLog) countWatchers();

  wakeWordCompiler = std::make_shared<WakeWordCompiler>(configDir());
  return {};
}

// ---------------- Start, stop, state ----------------

base::Error VoiceEngineService::Start() { return startRecorded(false); }

base::Error VoiceEngineService::startRecorded(bool unmuting) {
  // An unmute of a running engine has nothing to start; a Mute that came after it has the
  // last word. Neither is a failure of the unmute. mu held.
  const auto nothing_to_start = [&] {
    return unmuting && (muted || (pipeline && !pipeline->IsStopped()));
  };
  {
    std::lock_guard lk(mu);
    if (nothing_to_start()) return {};
  }
  recordMilestone("listener_start_attempted", {});
  base::Error outcome = base::Error::New("voice engine start interrupted");
  std::exception_ptr fault;
  {
    std::lock_guard lk(mu);
    try {
      if (nothing_to_start()) return {};
      outcome = engineStart_.startLockedWithOptions(true, "");
    } catch (...) {
      fault = std::current_exception();
      engineStart_.recoverStartPanicLocked(fault);
    }
  }
  if (!outcome && !fault) {
    recordMilestone("listener_ready", {{"result", "success"}});
  } else {
    recordMilestone("listener_failed", {{"result", "failure"}});
  }
  if (fault) std::rethrow_exception(fault);
  return outcome;
}

base::Result<std::shared_ptr<engine::Pipeline>> VoiceEngineService::ensurePipeline() {
  std::lock_guard lk(mu);
  try {
    if (!pipeline || pipeline->IsStopped()) TRY(engineStart_.startLockedWithOptions(true, ""));
    return pipeline;
  } catch (...) {
    engineStart_.recoverStartPanicLocked(std::current_exception());
    throw;
  }
}

base::Error VoiceEngineService::startProfileListener() {
  {
    std::lock_guard lk(mu);
    if (muted) return {};  // the profile is applied; the engine stays off until Unmute
  }
  auto p = ensurePipeline();
  return p ? base::Error() : p.error();
}

base::Error EngineStart::startLockedWithOptions(bool allowRecognitionFallback,
                                                const std::string& captureDeviceOverride) {
  TRY(releaseSelfStoppedPipelineLocked());
  if (s_.pipeline) return base::Error::New("pipeline already running");
  if (s_.muted) return base::Error::New("voice engine is muted");
  if (s_.resolver) return base::Error::New("private command cache shutdown pending; retry Stop before Start");
  // The microphone chosen while the engine could not start is the one it starts on.
  const std::string device =
      base::TrimUnicodeSpace(captureDeviceOverride).empty() ? s_.chosenCaptureDevice : captureDeviceOverride;
  base::Error err = s_.startSequence ? s_.startSequence(s_, allowRecognitionFallback, device)
                                     : runStartSequenceLocked(allowRecognitionFallback, device);
  // Every stop of the engine (mute, "stop listening") stops the active profile's watchers:
  // every start resumes them.
  if (!err && s_.pipeline) {
    const std::string activeID(base::TrimUnicodeSpace(s_.pipeline->GetState().ActiveProfileID));
    if (!activeID.empty()) s_.profiles().startWatchersForProfileLocked(activeID);
  }
  return err;
}

base::Error EngineStart::releaseSelfStoppedPipelineLocked() {
  // A pipeline that stopped itself (a model failed while running) counts as stopped: it is
  // released as Stop would, so the engine can start again.
  if (!s_.pipeline || !s_.pipeline->IsStopped()) return {};
  return base::Wrap(stopLocked(), "release the stopped pipeline");
}

base::Error VoiceEngineService::Stop() {
  std::lock_guard lk(mu);
  return engineStart_.stopLocked();
}

base::Error EngineStart::stopLocked() {
  if (s_.pipeline) {
    const std::string activeID(base::TrimUnicodeSpace(s_.pipeline->GetState().ActiveProfileID));
    if (!activeID.empty()) s_.profiles().stopWatchersForProfileLocked(activeID);
    if (base::Error err = s_.pipeline->Stop()) return base::Wrap(err, "stop pipeline");
  }
  static_cast<void>(s_.profiles().applyVJoyProfileHardwareLocked(std::nullopt));
  return clearVoiceRuntimeStateLocked();
}

engine::VoiceEngineState VoiceEngineService::GetState() {
  // From the published pointer, not under mu: a start holds mu while it loads models, and the
  // state must still answer meanwhile.
  if (std::shared_ptr<engine::Pipeline> running = currentPublishedPipeline()) return running->GetState();
  engine::VoiceEngineState idle;
  idle.State = engine::EngineState::kIdle;
  idle.ModelsLoaded = modelManager && modelManager->CheckModels("").empty();
  return idle;
}

const std::vector<systemcmd::Command>& VoiceEngineService::GetSystemCommands() const {
  return systemcmd::builtinSystemCommands();
}

// ---------------- The published pipeline ----------------

void EngineStart::setPipelineLocked(std::shared_ptr<engine::Pipeline> next) {
  if (s_.fillerQualification) s_.fillerQualification->setPipeline(next);
  std::shared_ptr<engine::Pipeline> previous = std::exchange(s_.pipeline, next);
  s_.publishedPipeline.store(std::move(next));
  // A pipeline's destruction waits for an input step still under way (a key press stuck in a
  // driver), so the reference goes on a task of its own: never under mu.
  if (previous) s_.pipelineReaper_.Go([p = std::move(previous)]() mutable { p.reset(); });
}

std::shared_ptr<engine::Pipeline> VoiceEngineService::currentPublishedPipeline() const {
  return publishedPipeline.load();
}

std::shared_ptr<engine::TTSEngine> VoiceEngineService::activeTTS() {
  std::lock_guard lk(activeTTSMu_);
  return activeTTSEngine;
}

void VoiceEngineService::setActiveTTSLocked(std::shared_ptr<engine::TTSEngine> engine, std::string voiceID) {
  std::lock_guard lk(activeTTSMu_);
  activeTTSEngine = std::move(engine);
  activeVoiceID = std::move(voiceID);
}

// ---------------- Protected steps ----------------

void EngineStart::recoverStartPanicLocked(const std::exception_ptr& fault) {
  if (!fault) return;
  std::string operation = startPanicOperation_;
  if (base::TrimUnicodeSpace(operation).empty()) operation = "voice-engine-start";
  crashlog::CrashReport report;
  report.operation = operation;
  std::tie(report.fault_type, report.fault) = describeFault(fault);
  auto written = s_.writeCrashReport ? s_.writeCrashReport(report) : crashlog::WriteReport(report, s_.configDir());
  if (written) {
    base::Logf("[VoiceEngine] crash log written operation={} path={}", base::Quote(operation),
               base::Quote(written->string()));
  } else {
    base::Logf("[VoiceEngine] crash log write failed operation={} err={}", base::Quote(operation),
               written.error().Message());
  }
}

// ---------------- Profiles ----------------

namespace {

// The ID findProfileByIDOrActive looks up.
std::string profileIDOrActive(engineProfileSource& store, const std::shared_ptr<engine::Pipeline>& running,
                              const std::string& id) {
  std::string wanted = id;
  if (wanted.empty() && running) wanted = std::string(base::TrimUnicodeSpace(running->GetState().ActiveProfileID));
  // The one profile is copied, not every profile the store lists: a large one is megabytes.
  if (wanted.empty()) wanted = store.ActiveProfileID();
  return wanted;
}

}  // namespace

std::optional<Profile> VoiceEngineService::findProfileByIDOrActive(const std::string& id) {
  if (!profileService) return std::nullopt;
  // The published pointer: callers of other components call this without mu.
  const std::string wanted = profileIDOrActive(*profileService, id.empty() ? currentPublishedPipeline() : nullptr, id);
  if (wanted.empty()) return std::nullopt;
  return profileService->GetProfile(wanted);
}

std::optional<Profile> VoiceEngineService::findProfileWithoutCommandsByIDOrActive(const std::string& id) {
  if (!profileService) return std::nullopt;
  const std::string wanted = profileIDOrActive(*profileService, id.empty() ? currentPublishedPipeline() : nullptr, id);
  if (wanted.empty()) return std::nullopt;
  return profileService->GetProfileWithoutCommands(wanted);
}

void VoiceEngineService::withEngineLock(const std::function<void()>& fn) {
  std::lock_guard lk(mu);
  fn();
}

void VoiceEngineService::waitForTasks() {
  tasks_.Wait();
  attributionRecords_.Wait();
}

std::string VoiceEngineService::activeRuntimeVoiceID() {
  std::lock_guard lk(activeTTSMu_);
  return activeVoiceID;
}

}  // namespace ombrel::app
