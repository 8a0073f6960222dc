#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"

namespace ombrel::engine {
namespace {

const base::Error& CaptureNotInitialized() {
  static const base::Error e = base::Error::New("capture not initialized");
  return e;
}
const base::Error& VADNotInitialized() {
  static const base::Error e = base::Error::New("VAD not initialized");
  return e;
}
const base::Error& PipelineSTTNotInitialized() {
  static const base::Error e = base::Error::New("STT not initialized");
  return e;
}
const base::Error& ResolverNotInitialized() {
  static const base::Error e = base::Error::New("resolver not initialized");
  return e;
}
const base::Error& ExecutorNotInitialized() {
  static const base::Error e = base::Error::New("executor not initialized");
  return e;
}

}  // namespace

base::Error CoreStage::Start() { return StartWithRuntimeActivation(nullptr); }

base::Error CoreStage::validateComponents() {
  std::vector<base::Error> missing;
  std::shared_lock lk(locks_.mu);
  if (!speechInput_.capture) missing.push_back(CaptureNotInitialized());
  if (!speechInput_.vad) missing.push_back(VADNotInitialized());
  if (!speechInput_.stt) missing.push_back(PipelineSTTNotInitialized());
  if (!components_.resolver) missing.push_back(ResolverNotInitialized());
  if (!components_.executor) missing.push_back(ExecutorNotInitialized());
  return base::Join(std::move(missing));
}

base::Error CoreStage::StartWithRuntimeActivation(std::function<void()> activation) {
  base::Log("[Pipeline] start begin");
  // A pipeline runs once: every engine start builds a new one.
  if (run_.stopped.load()) return base::Error::New("pipeline is stopped");
  if (started.exchange(true)) return base::Error::New("pipeline already started");

  if (base::Error err = validateComponents()) {
    base::Logf("[Pipeline] start validation_failed err={}", err);
    return err;
  }
  const std::string deviceID = listening_->CaptureDeviceID();
  base::Logf("[Pipeline] start device_selected id={}", base::Quote(deviceID));

  if (base::Error err = startComponents(deviceID)) {
    base::Logf("[Pipeline] start components_failed err={}", err);
    return err;
  }
  if (activation) activation();

  base::Log("[Pipeline] start step=install_audio_callback");
  std::shared_ptr<AudioCapture> current;
  {
    std::shared_lock lk(locks_.mu);
    current = speechInput_.capture;
  }
  listening_->installAudioCallback(current);

  base::Log("[Pipeline] start step=launch_loops");
  launchLoops();

  setState(EngineState::kListening);
  base::Log("[Pipeline] start success");
  return {};
}

base::Error CoreStage::startComponent(const std::string& name,
                                      const std::function<base::Error()>& start) {
  base::Logf("[Pipeline] component_start name={}", base::Quote(name));
  if (base::Error err = start()) {
    base::Logf("[Pipeline] component_start_failed name={} err={}", base::Quote(name), err);
    return base::Wrapf(std::move(err), "start {}", name);
  }
  base::Logf("[Pipeline] component_start_done name={}", base::Quote(name));
  return {};
}

base::Error CoreStage::rollbackStoppers(const std::vector<startStopper>& stoppers) {
  std::vector<base::Error> errors;
  for (auto it = stoppers.rbegin(); it != stoppers.rend(); ++it) {
    base::Logf("[Pipeline] component_stop name={}", base::Quote(it->name));
    if (base::Error err = it->stop()) {
      base::Logf("[Pipeline] component_stop_failed name={} err={}", base::Quote(it->name), err);
      errors.push_back(base::Wrapf(std::move(err), "stop {}", it->name));
    } else {
      base::Logf("[Pipeline] component_stop_done name={}", base::Quote(it->name));
    }
  }
  return base::Join(std::move(errors));
}

void CoreStage::installRuntimeFaultCallbacks() {
  std::vector<std::pair<std::string, runtimeFaultReporter*>> reporters;
  {
    std::shared_lock lk(locks_.mu);
    reporters = {{"vad", dynamic_cast<runtimeFaultReporter*>(speechInput_.vad.get())},
                 {"stt", dynamic_cast<runtimeFaultReporter*>(speechInput_.stt.get())},
                 {"kws", dynamic_cast<runtimeFaultReporter*>(speechInput_.kws.get())}};
  }
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
  for (auto& [name, reporter] : reporters) {
    if (!reporter) continue;
    reporter->SetOnRuntimeFault([gate, this, name](const base::Error& err) {
      CallbackGate::Run(gate, [&] { onComponentRuntimeFault(name, err); });
    });
  }
}

void CoreStage::onComponentRuntimeFault(const std::string& component, const base::Error& err) {
  base::Logf("[Pipeline] component_failed name={} err={}", base::Quote(component),
             base::Quote(err.Message()));
  std::call_once(runtimeFaultOnce, [&] {
    emit("ombrel:error", nlohmann::json{{"source", "voice-engine"},
                                        {"message", "The voice engine stopped: " + err.Message()}});
    telemetryEmit("Pipeline Error", TelemetryMetadata{{"error", err.Message()}});
    runtimeFaultStop = base::Thread("Pipeline", [this] {
      if (base::Error stop = Stop()) base::Logf("[Pipeline] stop after component failure: {}", stop);
    });
  });
}

CoreStage::componentSet CoreStage::installedComponents() const {
  std::shared_lock lk(locks_.mu);
  return {speechInput_.capture,   speechInput_.vad,       speechInput_.stt, speechInput_.kws, speechInput_.ptt,
          speechInput_.systemPtt, sniperPtt, components_.tts, components_.vjoy};
}

base::Error CoreStage::startComponents(const std::string& deviceID) {
  if (base::Error err = validateComponents()) return err;
  installRuntimeFaultCallbacks();

  const auto [cap, detector, recogniser, spotter, profileKey, systemKey, sniperKey, player,
              joystick] = installedComponents();

  std::vector<startStopper> stoppers;
  stoppers.reserve(8);
  // Starts one component (skipped when empty) and remembers how to stop it.
  auto step = [&](const std::string& name, const char* line, const auto& component,
                  std::function<base::Error()> start) -> base::Error {
    if (line) base::Log(line);
    if (!component) return {};
    if (base::Error err = startComponent(name, start)) {
      base::Error rollback = rollbackStoppers(stoppers);
      return rollback ? base::Join(std::move(err), std::move(rollback)) : err;
    }
    stoppers.push_back({name, [component] { return component->Stop(); }});
    return {};
  };

  TRY(step("capture", "[Pipeline] start step=component_capture", cap,
           [&] { return cap->Start(deviceID); }));
  TRY(step("vad", "[Pipeline] start step=component_vad", detector,
           [&] { return detector->Start(); }));
  TRY(step("stt", "[Pipeline] start step=component_stt", recogniser,
           [&] { return recogniser->Start(); }));
  bool gating;
  {
    std::shared_lock lk(locks_.mu);
    gating = listening_->kwsGatedLocked();
  }
  if (!gating) {
    base::Log("[Pipeline] start step=component_kws_skipped reason=inactive");
  } else {
    TRY(step("kws", "[Pipeline] start step=component_kws", spotter,
             [&] { return spotter->Start(); }));
  }
  TRY(step("ptt", "[Pipeline] start step=component_ptt", profileKey,
           [&] { return profileKey->Start(); }));
  TRY(step("system ptt", "[Pipeline] start step=component_system_ptt", systemKey,
           [&] { return systemKey->Start(); }));
  TRY(step("sniper ptt", "[Pipeline] start step=component_sniper_ptt", sniperKey,
           [&] { return sniperKey->Start(); }));
  TRY(step("tts", "[Pipeline] start step=component_tts", player, [&] { return player->Start(); }));
  return {};
}

void CoreStage::launchLoops() {
  launched.store(true);
  wg.Go([this] { listening_->runVADLoop(); });
  wg.Go([this] { listening_->runController(); });
  wg.Go([this] { speech_->runSpeechLoop(); });
}

base::Error CoreStage::Stop() {
  // First: the acting command's lease goes, and no later one is handed out. An input step in
  // progress holds no pipeline lock, so nothing below waits for it.
  response_->executionOwner()->close();
  {
    std::unique_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.exchange(1) != 0) return {};  // stopped once already
  }
  if (auto harness = speech_->currentFillerQualification()) harness->interrupt("pipeline-stop");
  ctx_.compositeCancellationGeneration.fetch_add(1);
  resolution_->cancelPendingGatewayResolveWork();
  streaming_->cancelAllStreamingRequests();
  resolution_->clearGuidedCommandArming("listener_unavailable");
  speech_->CancelSpeech();
  run_.stopCh.cancel();

  const auto [cap, detector, recogniser, spotter, profileKey, systemKey, sniperKey, player,
              joystick] = installedComponents();
  // Component errors cannot stop a stop.
  if (cap) static_cast<void>(cap->Stop());
  if (profileKey) static_cast<void>(profileKey->Stop());
  if (systemKey) static_cast<void>(systemKey->Stop());
  if (sniperKey) static_cast<void>(sniperKey->Stop());
  if (player) static_cast<void>(player->Stop());
  {
    // The native speech components may each take a while to stop; they stop side by side.
    std::vector<std::thread> stops;
    if (detector) stops.emplace_back(base::Thread("Pipeline", [&] { static_cast<void>(detector->Stop()); }));
    if (recogniser) stops.emplace_back(base::Thread("Pipeline", [&] { static_cast<void>(recogniser->Stop()); }));
    if (spotter) stops.emplace_back(base::Thread("Pipeline", [&] { static_cast<void>(spotter->Stop()); }));
    for (auto& t : stops) t.join();
  }
  // A thread stuck in an input step (a driver call that does not return) is not waited for:
  // its lease is gone, so it sends nothing more once the call returns, and the pipeline's
  // destruction joins it.
  const auto inInput = [this](std::thread::id t) {
    return response_->executionOwner()->inputStepRunningOn(t);
  };
  wg.Wait(inInput);
  // The speech loop has gone: whatever it never took is finished here, so nobody waits on it.
  speech_->finishQueuedSpeech();
  // A stopped pipeline leaves no task of its own running.
  listening_->stopVisualizer();
  run_.tasks.Wait(inInput);
  if (detector) static_cast<void>(detector->Close());
  if (recogniser) static_cast<void>(recogniser->Close());
  if (spotter) static_cast<void>(spotter->Close());
  if (joystick) joystick->RelinquishAll();
  {
    std::unique_lock lk(locks_.mu);
    run_.state = EngineState::kIdle;
    run_.inputWarning.clear();
    listening_->resetProfilePTTInputLocked();
  }
  emitEngineState();
  return {};
}

void CoreStage::closeForDestruction() {
  // No component callback runs past this point, so nothing below races with one.
  run_.callbackGate->Close();
  if (runtimeFaultStop.joinable()) runtimeFaultStop.join();
  if (launched.load() && !run_.stopped.load()) static_cast<void>(Stop());
  listening_->stopVisualizer();
  run_.stopCh.cancel();
  wg.Wait();
  run_.tasks.Wait();
}

}  // namespace ombrel::engine
