#include "app/voiceengine/voice_engine_service.h"

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "base/errors/demangle.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/start/readiness.h"
#include "platform/folders/executable_path.h"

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

// The models the first start says are missing: the wake-word model only while a wake word is
// listened for (push-to-talk needs none), and then by the place a model goes, not a pattern.
std::vector<std::string> missingModelsToSay(const models::ModelManager& manager, const std::vector<std::string>& missing,
                                            bool wakeWordListenedFor) {
  std::vector<std::string> said;
  bool wakeWordSaid = false;
  for (const std::string& m : missing) {
    if (!m.starts_with("kws/")) {
      said.push_back(m);
    } else if (wakeWordListenedFor && !wakeWordSaid) {
      said.push_back("a wake-word model in a folder of its own in " + wakeWordModelPlace(manager));
      wakeWordSaid = true;
    }
  }
  return said;
}

}  // namespace

VoiceEngineService::VoiceEngineService() : VoiceEngineService(VoiceEngineHosts{}) {}

serviceOperations VoiceEngineService::operations() {
  return {
      .mute = [this] { return Mute(); },
      .unmute = [this] { return Unmute(); },
      .isMuted = [this] { return IsMuted(); },
      .replacedStartSequence =
          [this](bool allowRecognitionFallback, const std::string& device) {
            return startSequence(*this, allowRecognitionFallback, device);
          },
      .startFocusCapture = [this](const std::shared_ptr<engine::Pipeline>& p) { startFocusCapture(*this, p); },
  };
}

VoiceEngineService::VoiceEngineService(VoiceEngineHosts hosts) {
  windowDetector = std::move(hosts.windowDetector);
  settingsService = std::move(hosts.settingsService);
  authService = hosts.authService;
  profileService = std::move(hosts.profileService);
  cacheAccount = std::move(hosts.cacheAccount);
  // Every part is built by now: converting one to its face is sound only after its
  // construction has begun.
  engineStart_.link({.events = events_,
                     .gateway = gateway_,
                     .profiles = profiles_,
                     .speech = speech_,
                     .tooling = tooling_,
                     .modes = modes_});
}

VoiceEngineService::~VoiceEngineService() {
  // The engine-wide switch handlers must not outlive the service they call.
  if (registeredSwitchHandlers_) {
    engine::SetSwitchBindingSetHandler(nullptr);
    engine::SetSwitchProfileHandler(nullptr);
  }
  {
    std::lock_guard lk(mu);
    gateway_.cancelStreamingMonitorLocked();               // a task of tasks, joined below
    profiles_.cancelResolvePolicyRefreshLocked();          // so is the policy refresh
  }
  static_cast<void>(devices_.StopWakeWordTest());  // its watchdog is a task of tasks too
  tasks.Wait();
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(mu);
    running = pipeline;
    engineStart_.stopVariantRefresherLocked();
  }
  if (running) static_cast<void>(running->Stop());
  running.reset();
  pipelineReaper.Wait();   // the released pipelines call into this service until they are gone
  events_.closeRecords();  // after every pipeline that could post one
}

void VoiceEngineService::recordMilestone(std::string milestone, std::map<std::string, std::string> props) {
  if (!anonymousStatistics) return;
  runDetached([record = anonymousStatistics, milestone = std::move(milestone), props = std::move(props)] {
    record(milestone, props);
  });
}

// ---------------- Start-up ----------------

void VoiceEngineService::detachShell() { shell.Release(); }

base::Error VoiceEngineService::startup(platform::ShellContext* shell) {
  this->shell.Attach(shell);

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
  if (base::Error err = readOnlyModelFolders ? base::Error() : modelManager->EnsureDirectories()) {
    base::Outf("Failed to create model directories: {}\n", err.Message());
  }

  const std::vector<std::string> missing = modelManager->CheckModels("");
  events_.emitEvent("ombrel:model-status", nlohmann::json{{"loaded", missing.empty()}, {"missing", missing}});
  const std::vector<std::string> said = missingModelsToSay(*modelManager, missing, engineStart_.wakeWordListenedFor());
  if (!said.empty()) base::Outf("Missing models: {}\n", listText(said));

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
  return engineStart_.ensurePipeline();
}

base::Result<std::shared_ptr<engine::Pipeline>> EngineStart::ensurePipeline() {
  std::lock_guard lk(shared_.mu);
  try {
    if (!shared_.pipeline || shared_.pipeline->IsStopped()) TRY(startLockedWithOptions(true, ""));
    return shared_.pipeline;
  } catch (...) {
    recoverStartPanicLocked(std::current_exception());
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
  if (shared_.pipeline) return base::Error::New("pipeline already running");
  if (shared_.muted) return base::Error::New("voice engine is muted");
  if (shared_.resolver) return base::Error::New("private command cache shutdown pending; retry Stop before Start");
  // The microphone chosen while the engine could not start is the one it starts on.
  const std::string device =
      base::TrimUnicodeSpace(captureDeviceOverride).empty() ? shared_.chosenCaptureDevice : captureDeviceOverride;
  base::Error err = shared_.startSequence ? ops_.replacedStartSequence(allowRecognitionFallback, device)
                                          : runStartSequenceLocked(allowRecognitionFallback, device);
  // Every stop of the engine (mute, "stop listening") stops the active profile's watchers:
  // every start resumes them.
  if (!err && shared_.pipeline) {
    const std::string activeID(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID));
    if (!activeID.empty()) profiles_->startWatchersForProfileLocked(activeID);
  }
  return err;
}

base::Error EngineStart::releaseSelfStoppedPipelineLocked() {
  // A pipeline that stopped itself (a model failed while running) counts as stopped: it is
  // released as Stop would, so the engine can start again.
  if (!shared_.pipeline || !shared_.pipeline->IsStopped()) return {};
  return base::Wrap(stopLocked(), "release the stopped pipeline");
}

base::Error VoiceEngineService::Stop() {
  std::lock_guard lk(mu);
  return engineStart_.stopLocked();
}

base::Error EngineStart::stopLocked() {
  if (shared_.pipeline) {
    const std::string activeID(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID));
    if (!activeID.empty()) profiles_->stopWatchersForProfileLocked(activeID);
    if (base::Error err = shared_.pipeline->Stop()) return base::Wrap(err, "stop pipeline");
  }
  static_cast<void>(profiles_->applyVJoyProfileHardwareLocked(std::nullopt));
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
  if (shared_.fillerQualification) shared_.fillerQualification->setPipeline(next);
  std::shared_ptr<engine::Pipeline> previous = std::exchange(shared_.pipeline, next);
  shared_.publishedPipeline.store(std::move(next));
  // A pipeline's destruction waits for an input step still under way (a key press stuck in a
  // driver), so the reference goes on a task of its own: never under mu.
  if (previous) shared_.pipelineReaper.Go([p = std::move(previous)]() mutable { p.reset(); });
}

// ---------------- Protected steps ----------------

void EngineStart::recoverStartPanicLocked(const std::exception_ptr& fault) {
  if (!fault) return;
  std::string operation = startPanicOperation_;
  if (base::TrimUnicodeSpace(operation).empty()) operation = "voice-engine-start";
  crashlog::CrashReport report;
  report.operation = operation;
  std::tie(report.fault_type, report.fault) = describeFault(fault);
  auto written =
      shared_.writeCrashReport ? shared_.writeCrashReport(report) : crashlog::WriteReport(report, shared_.configDir());
  if (written) {
    base::Logf("[VoiceEngine] crash log written operation={} path={}", base::Quote(operation),
               base::Quote(written->string()));
  } else {
    base::Logf("[VoiceEngine] crash log write failed operation={} err={}", base::Quote(operation),
               written.error().Message());
  }
}

void VoiceEngineService::withEngineLock(const std::function<void()>& fn) {
  std::lock_guard lk(mu);
  fn();
}

void VoiceEngineService::waitForTasks() {
  tasks.Wait();
  events_.waitForRecords();
}

}  // namespace ombrel::app

namespace ombrel::app {

// ---------------- The parts' operations, forwarded ----------------

void VoiceEngineService::emitEvent(const std::string& name, const nlohmann::json& payload) {
  events_.emitEvent(name, payload);
}
void VoiceEngineService::recordSniperTelemetry(const std::string& name, std::chrono::nanoseconds duration) {
  events_.recordSniperTelemetry(name, duration);
}
void VoiceEngineService::setPipelineResolveActivity(bool active) { events_.setPipelineResolveActivity(active); }
void VoiceEngineService::SetDebugMode(bool enabled) { events_.SetDebugMode(enabled); }
bool VoiceEngineService::IsDebugModeEnabled() { return events_.IsDebugModeEnabled(); }
std::vector<DebugEvent> VoiceEngineService::GetDebugEvents(int64_t since) { return events_.GetDebugEvents(since); }
base::Error VoiceEngineService::ClearDebugEvents() { return events_.ClearDebugEvents(); }
base::Result<std::string> VoiceEngineService::ExportDebugEvents() { return events_.ExportDebugEvents(); }

base::Result<std::shared_ptr<gateway::Client>> VoiceEngineService::ensureGatewayClient() {
  return gateway_.ensureGatewayClient();
}
void VoiceEngineService::setGatewayClientLocked(std::shared_ptr<gateway::Client> client, std::string baseURL) {
  gateway_.setGatewayClientLocked(std::move(client), std::move(baseURL));
}
std::shared_ptr<gateway::Client> VoiceEngineService::currentGatewayClient() { return gateway_.currentGatewayClient(); }
void VoiceEngineService::startStreamingMonitorLocked(std::shared_ptr<gateway::HTTPClient> client) {
  gateway_.startStreamingMonitorLocked(std::move(client));
}
gateway::StreamingStatus VoiceEngineService::GetStreamingStatus() { return gateway_.GetStreamingStatus(); }
std::optional<std::vector<engine::StreamingQuestion>> VoiceEngineService::PendingStreamingQuestions() {
  return gateway_.PendingStreamingQuestions();
}
base::Error VoiceEngineService::SubmitStreamingClarification(const std::string& id, const std::string& answer) {
  return gateway_.SubmitStreamingClarification(id, answer);
}
base::Error VoiceEngineService::CancelStreamingRequest(const std::string& id) {
  return gateway_.CancelStreamingRequest(id);
}
base::Error VoiceEngineService::CancelStreamingClarification(const std::string& id) {
  return gateway_.CancelStreamingClarification(id);
}
base::Error VoiceEngineService::ArmStreamingClarification(const std::string& id) {
  return gateway_.ArmStreamingClarification(id);
}
base::Result<StarterGenerationResult> VoiceEngineService::GenerateStarterCommands(const std::string& profileID) {
  return gateway_.GenerateStarterCommands(profileID);
}
bool VoiceEngineService::CancelStarterGeneration() { return gateway_.CancelStarterGeneration(); }
void VoiceEngineService::RecordStarterGuideDisplayed() { gateway_.RecordStarterGuideDisplayed(); }

base::Error VoiceEngineService::SendSystemChatMessage(const std::string& text) {
  return modes_.SendSystemChatMessage(text);
}
base::Error VoiceEngineService::BeginSystemChatCapture() { return modes_.BeginSystemChatCapture(); }
base::Error VoiceEngineService::CancelSystemChatCapture() { return modes_.CancelSystemChatCapture(); }
base::Error VoiceEngineService::PrepareOnboardingCapture(const std::string& deviceID) {
  return modes_.PrepareOnboardingCapture(deviceID);
}
base::Error VoiceEngineService::StartOnboardingCapture(const std::string& deviceID) {
  return modes_.StartOnboardingCapture(deviceID);
}
base::Error VoiceEngineService::StopOnboardingCapture() { return modes_.StopOnboardingCapture(); }
base::Error VoiceEngineService::CancelOnboardingCapture() { return modes_.CancelOnboardingCapture(); }
base::Error VoiceEngineService::StartLiveCommandTest(const std::string& profileID, const std::string& token) {
  return modes_.StartLiveCommandTest(profileID, token);
}
base::Error VoiceEngineService::StopLiveCommandTest() { return modes_.StopLiveCommandTest(); }
std::pair<bool, base::Error> VoiceEngineService::SendGameChatMessage(const std::string& text,
                                                                     const std::string& profileID,
                                                                     const std::string& submissionID) {
  return modes_.SendGameChatMessage(text, profileID, submissionID);
}

base::Result<std::vector<engine::AudioDevice>> VoiceEngineService::ListInputDevices() {
  return devices_.ListInputDevices();
}
base::Result<std::vector<engine::AudioDevice>> VoiceEngineService::ListOutputDevices() {
  return devices_.ListOutputDevices();
}
base::Error VoiceEngineService::SetCaptureDevice(const std::string& deviceID) {
  return devices_.SetCaptureDevice(deviceID);
}
std::string VoiceEngineService::CaptureDeviceID() { return devices_.CaptureDeviceID(); }
std::string VoiceEngineService::liveCaptureDeviceID() { return devices_.liveCaptureDeviceID(); }
void VoiceEngineService::SetVisualizerActive(bool active) { devices_.SetVisualizerActive(active); }
base::Error VoiceEngineService::StartMicTest(const std::string& deviceID, int64_t sensitivity) {
  return devices_.StartMicTest(deviceID, sensitivity);
}
base::Error VoiceEngineService::StopMicTest() { return devices_.StopMicTest(); }
base::Error VoiceEngineService::SetMicTestVADSensitivity(int64_t sensitivity) {
  return devices_.SetMicTestVADSensitivity(sensitivity);
}
base::Error VoiceEngineService::StartSTTTest(const std::string& deviceID) { return devices_.StartSTTTest(deviceID); }
void VoiceEngineService::waitForSTTTest() { devices_.waitForSTTTest(); }
nlohmann::json VoiceEngineService::CheckWakeWordCompilation(const std::string& keyword) {
  return devices_.CheckWakeWordCompilation(keyword);
}
bool VoiceEngineService::IsWakeWordCompiled(const std::string& keyword) { return devices_.IsWakeWordCompiled(keyword); }
base::Error VoiceEngineService::StartWakeWordTest(const std::string& keyword) {
  return devices_.StartWakeWordTest(keyword);
}
base::Error VoiceEngineService::StopWakeWordTest() { return devices_.StopWakeWordTest(); }
base::Result<std::string> VoiceEngineService::UploadVirtualAudio(const std::string& content, const std::string& name) {
  return devices_.UploadVirtualAudio(content, name);
}
base::Error VoiceEngineService::StartVirtualAudio(const std::string& path) { return devices_.StartVirtualAudio(path); }
base::Error VoiceEngineService::StopVirtualAudio() { return devices_.StopVirtualAudio(); }
void VoiceEngineService::SetVirtualAudioPath(const std::string& path) { devices_.SetVirtualAudioPath(path); }
std::string VoiceEngineService::GetVirtualAudioPath() { return devices_.GetVirtualAudioPath(); }

}  // namespace ombrel::app
