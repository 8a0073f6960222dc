// The engine start of the voice engine service, an object of its own: the start and stop, the
// protected steps, recognition and runtime settings, the speech-variant refresher and the model
// readiness checks. It owns what one start builds beside the engine runtime and the start's
// seams; the running pipeline itself stays on the service, under its mu.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/profiles/profile.h"
#include "app/settings/settings.h"
#include "app/voiceengine/start/component_factories.h"
#include "app/voiceengine/start/model_checks.h"
#include "app/voiceengine/start/readiness.h"
#include "app/voiceengine/start/recognition_settings.h"
#include "app/voiceengine/start/start_links.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_state.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/voices/voice.h"
#include "platform/audio/audio_context.h"

namespace ombrel::app {

class SpeechAssembly;

class EngineStart : private StartState {  // start_state.h
 public:
  EngineStart(ServiceShared& shared, const serviceOperations& ops) : shared_(shared), ops_(ops) {}
  // The other parts' faces, linked by the service once every part is built; nothing runs a
  // start before.
  void link(const StartLinks& links) {
    events_ = &links.events;
    gateway_ = &links.gateway;
    profiles_ = &links.profiles;
    speech_ = &links.speech;
    tooling_ = &links.tooling;
    modes_ = &links.modes;
  }
  EngineStart(const EngineStart&) = delete;
  EngineStart& operator=(const EngineStart&) = delete;
  // Set at assembly: the Piper program for a voice's model folder.
  void usePiperProgram(std::function<std::filesystem::path(const std::filesystem::path&)> program) {
    piperExe = std::move(program);
  }

  // What the start built beside the resolver, read by the command tooling (under mu).
  const std::shared_ptr<resolver::CacheStore>& builtCacheStore() const { return cacheStore; }
  const std::shared_ptr<resolver::FastTrackResolver>& builtFastTrackResolver() const { return fastTrackResolver; }
  // The system assistant's chat sink each start hands its pipeline (the wiring sets it).
  void setSystemChatSink(std::shared_ptr<engine::SystemChatSink> sink) { systemChatSink = std::move(sink); }

  // --- Start and stop (voice_engine_service.cpp) ---
  // The running pipeline, starting the engine first when it is idle; takes mu.
  base::Result<std::shared_ptr<engine::Pipeline>> ensurePipeline();
  // The start sequence itself; the caller holds mu. Refuses while a pipeline runs or while a
  // resolver is left over from a stop that failed.
  base::Error startLockedWithOptions(bool allowRecognitionFallback,
                                     const std::string& captureDeviceOverride);

  // The factories every start, recogniser swap and capture switch build through; made on first
  // use from the service's model checks unless set before.
  ComponentFactories& startComponentFactories();
  // The speech assembly the start's speech engine is built with; made on first use.
  SpeechAssembly& startSpeechAssembly();

  // --- Locales and wake words the other parts ask for ---
  std::string selectedGlobalResponseLocale();
  std::string selectedResponseLocale(const std::optional<Profile>& profile);
  // Reports a profile on push-to-talk without a binding (it listens through neither), after
  // pushing its words and modes all the same.
  base::Error applyWakeWordsLocked(const std::optional<Profile>& profile);

  // --- Readiness checks (readiness.cpp, model_checks.cpp) ---
  base::Result<std::filesystem::path> ensureVADModelReady();
  // The processor that passed and its model folder.
  base::Result<std::pair<std::string, std::filesystem::path>> ensureStartupSTTModelsReady();
  base::Result<std::filesystem::path> ensureKWSModelsReady();

  // --- What the service's own operations run on (start and stop, settings, readiness, modes) ---
  // Stops the active profile's watchers and the pipeline ("stop pipeline: %w" ends it there),
  // releases the vJoy devices, then resets the runtime; the caller holds mu.
  base::Error stopLocked();
  // With a fault in flight: writes the crash report naming the operation and logs where it
  // went. The caller rethrows the fault afterwards. mu is held.
  void recoverStartPanicLocked(const std::exception_ptr& fault);
  // The name stays after the step ends, so a later fault of the same start is reported under
  // the last step's name.
  base::Error startProtectedStep(std::string_view operation, const std::function<base::Error()>& step) {
    return runProtected(operation, step);
  }
  // The caller holds mu and the settings service's analyticsMutex(); it delivers the
  // notification after releasing both.
  sttSettingsOutcome applySettingsWithSTTRestartLocked(bool requireModelManager, Settings previous, Settings next);
  void applyPipelineSpeechLocalesLocked(const Settings& settings);
  void applyRuntimeFeatureSettingsLocked(const std::optional<Profile>& profile, const Settings& settings);
  base::Error applyWakeWordsForSettingsLocked(const std::optional<Profile>& profile, const Settings& settings);
  // The current settings, or an empty record without a settings service.
  Settings currentSettings();
  void stopVariantRefresherLocked();
  // The validator handed to the model manager: the checks with this process's options.
  models::FileValidator modelFileValidator() const;
  // The checks to hand the component factories (DefaultComponentFactories).
  // The checks under the options of the moment of each check, never those of when they were
  // made: the speech assembly and the component factories are made once and kept.
  ModelFileChecks modelFileChecks() const;
  modelCheckOptions currentModelCheckOptions() const;
  std::vector<std::string> startupVoiceModelIDs();
  // Whether the settings and the active profile (with none active, any profile) listen for a
  // wake word, push-to-talk replacing each one it stands in for, and so need the wake-word model.
  bool wakeWordListenedFor();

 private:
  // --- Start and stop (voice_engine_service.cpp) ---
  // Releases, as stopLocked, a pipeline that stopped itself after a component failed while
  // running; nothing when none did. The caller holds mu.
  base::Error releaseSelfStoppedPipelineLocked();
  // Clears every runtime field of the last start; the caller holds mu.
  base::Error clearVoiceRuntimeStateLocked();
  // Stores the pipeline (or none) in `pipeline` and `publishedPipeline` together.
  void setPipelineLocked(std::shared_ptr<engine::Pipeline> next);

  // --- Protected steps: a fault inside one is reported under its name ---
  template <typename T>
  base::Result<T> startProtectedValue(std::string_view operation,
                                      const std::function<base::Result<T>()>& step) {
    return runProtected(operation, step);
  }

  // --- Start sequence (start_sequence.cpp, start_rollback.cpp) ---
  // The engine start that startLockedWithOptions runs (unless startSequence replaces it);
  // the caller holds mu and has checked the preconditions.
  base::Error runStartSequenceLocked(bool allowRecognitionFallback, const std::string& captureDeviceOverride);
  // Closes one component of a failed start, logging the rollback; an empty close does nothing.
  base::Error closeStartLockedComponent(std::string_view name, const std::function<base::Error()>& close);
  // "%s audio context not initialized" without one.
  static base::Error ensureAudioContextReady(const platform::AudioContext* audio, std::string_view label);

  // --- Recognition and language (recognition_settings.cpp) ---
  base::Error validateSettingsSTTModelLocked(bool requireModelManager, const Settings& settings);
  sttSettingsOutcome rollbackSettingsAfterRuntimeFailureLocked(base::Error cause, const Settings& previous);
  void publishSpeechLanguageActivationLocked(const std::string& language);

  // --- Runtime feature settings and wake words (runtime_features.cpp) ---
  // (system wake word, profile wake word).
  std::pair<std::string, std::string> resolvedWakeWordsLocked(const std::optional<Profile>& profile);
  static std::pair<std::string, std::string> resolvedWakeWordsForSettings(const std::optional<Profile>& profile,
                                                                          const Settings& settings);

  // --- The speech-variant refresher (start_variant_refresher.cpp) ---
  // The refresher of this start over the service's audio cache (none without the cache or
  // the window-shell context); the stop cancels it and waits for its task.
  void startVariantRefresherLocked(std::shared_ptr<gateway::Client> client);

  // --- Engine start steps: the component factories as named protected operations ---
  base::Result<std::shared_ptr<engine::AudioCapture>> startCreateCapture(const ComponentFactories& f);
  base::Result<std::shared_ptr<engine::VADEngine>> startCreateVAD(const ComponentFactories& f,
                                                                  const std::filesystem::path& model);
  // operation: "voice-engine-start/create-stt", ".../create-stt-fallback" or "voice-engine/swap-stt".
  base::Result<std::shared_ptr<engine::STTEngine>> startCreateSTT(const ComponentFactories& f,
                                                                  const std::string& modelDir,
                                                                  const std::string& language,
                                                                  std::string_view operation);
  base::Result<std::shared_ptr<engine::KeywordSpotter>> startCreateKWS(const ComponentFactories& f,
                                                                       const std::filesystem::path& modelDir);
  base::Result<std::shared_ptr<engine::TTSEngine>> startCreateTTS(const ComponentFactories& f,
                                                                  const SpeechAssembly* assembly,
                                                                  const tts::Voice* voice);
  // The hooks the start hands out; none takes mu.
  void focusPressHook();
  void focusReleaseHook();
  void showAppHook();
  void hideAppHook();
  std::string visionProfileIDHook();
  std::string visionGameIDHook();
  bool variantRefresherIdle();
  bool variantRefresherOnline();
  bool variantRefresherAllowed();
  bool isCurrentVoiceSettingsSignature(const std::string& voiceID, const std::string& signature);
  // The refresher's synthesis through the test-speech engine; the WAV bytes.
  base::Result<std::vector<uint8_t>> synthesizeVariant(const base::Context& ctx, const std::string& text,
                                                       const std::string& voiceID, const std::string& signature,
                                                       const std::string& locale);
  // Inside the pipeline's start, after its components and before its loops; mu is held.
  // language: the start's settings snapshot; a profile queues its resolve-policy refresh.
  void runtimeActivationLocked(const std::string& processorID, const std::string& language,
                               const std::optional<Profile>& profile);
  base::Result<std::filesystem::path> ensureSTTModelsReadyForProcessor(const std::string& processorID);

  template <typename Step>
  auto runProtected(std::string_view operation, const Step& step) -> decltype(step()) {
    startPanicOperation_ = std::string(operation);
    try {
      return step();
    } catch (...) {
      startPanicOperation_ = std::string(operation);
      throw;
    }
  }

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  const serviceOperations& ops_;
  StartEvents* events_ = nullptr;
  StartGateway* gateway_ = nullptr;
  StartProfiles* profiles_ = nullptr;
  StartSpeech* speech_ = nullptr;
  StartTooling* tooling_ = nullptr;
  StartModes* modes_ = nullptr;
  std::string startPanicOperation_;  // under mu
};

}  // namespace ombrel::app
