// The engine start: settings and the active profile turned into a running pipeline, one log
// line per step, the native components built through the replaceable factories as protected
// steps, voice and recogniser fallbacks, and a reverse rollback of what was built when a step
// fails. The caller holds mu throughout; callbacks installed here reach the pipeline only
// through the published pointer.
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <typeinfo>

#include "app/auth/service.h"
#include "app/commands/cache_authority.h"
#include "app/commands/manual_index_service.h"
#include "app/voiceengine/events/debug_mode.h"
#include "app/voiceengine/speech/fallback_speech.h"
#include "app/voiceengine/speech/speech_assembly.h"
#include "app/voiceengine/start/runtime_features.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/errors/demangle.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/audio/device_capture.h"
#include "engine/axis/interpolator.h"
#include "engine/executor/composite_executor.h"
#include "engine/gateway/http_client.h"
#include "engine/hidhide/service.h"
#include "engine/kws/sherpa_kws.h"
#include "engine/pipeline/listening/swappable_stt.h"
#include "engine/resolver/cachefile/cache_rebuilder.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/corrections/correction_store.h"
#include "engine/resolver/sealed/device_id.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "engine/stt/processor_catalogue.h"
#include "engine/tts/cached_player.h"
#include "engine/tts/cache/file_audio_cache.h"
#include "engine/tts/voices/voice_catalogue.h"
#include "engine/vjoy/controller.h"
#include "platform/data_protection.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;
using base::Quote;

constexpr int64_t kAudioCacheLimitBytes = 524'288'000;

bool speaksLocally(const std::string& engine) {
  return engine == "piper" || engine == "kokoro" || engine == "silent" || engine == "tone";
}

// An input layer that refuses every call: the engine still starts when the desktop cannot
// take synthesised input, and each command says why it did nothing.
class unavailableInputSynth final : public platform::InputSynth {
 public:
  explicit unavailableInputSynth(base::Error cause) : err_(base::Wrap(std::move(cause), "input synthesis unavailable")) {}
  base::Error KeyDown(const std::string&) override { return err_; }
  base::Error KeyUp(const std::string&) override { return err_; }
  base::Error KeyTap(const std::string&) override { return err_; }
  base::Error TypeText(const std::string&) override { return err_; }
  base::Error MouseClick(platform::MouseButton) override { return err_; }
  base::Error MouseDown(platform::MouseButton) override { return err_; }
  base::Error MouseUp(platform::MouseButton) override { return err_; }

 private:
  base::Error err_;
};

}  // namespace

ComponentFactories& EngineStart::startComponentFactories() {
  if (!componentFactories) componentFactories = DefaultComponentFactories(modelFileChecks());
  return *componentFactories;
}

SpeechAssembly& EngineStart::startSpeechAssembly() {
  std::lock_guard lk(speechAssemblyMu);
  if (speechAssembly) return *speechAssembly;
  SpeechAssemblyInputs in;
  in.audio = shared_.malgoCtx;
  in.models = shared_.modelManager.get();
  in.settings = shared_.settingsService.get();
  in.auth = shared_.authService;
  in.gatewayURL = [this] { return shared_.resolveGatewayURL(); };
  in.gatewayClient = [this]() -> std::shared_ptr<gateway::Client> {
    auto client = gateway_->ensureGatewayClient();
    return client ? *client : nullptr;
  };
  in.pipelinePolicy = [this]() -> std::optional<CloudSpeechPolicy> {
    std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline();
    if (!running) return std::nullopt;
    return CloudSpeechPolicy{running->CurrentResolvePolicySnapshot(), running->CurrentResolveContentContext()};
  };
  in.responseLocale = [this] { return selectedResponseLocale(shared_.findProfileWithoutCommandsByIDOrActive("")); };
  in.checks = modelFileChecks();
  if (piperExe) in.piperExe = piperExe;
  speechAssembly = std::make_shared<SpeechAssembly>(std::move(in));
  return *speechAssembly;
}

base::Error EngineStart::runStartSequenceLocked(bool allowRecognitionFallback,
                                                const std::string& captureDeviceOverride) {
  base::Log("[VoiceEngine] start begin");
  if (!shared_.modelManager)
    return base::Wrap(base::Error::New("model manager not initialized"), "voice engine unavailable");
  base::Log("[VoiceEngine] start step=model_manager_ready");

  // --- Voice selection ---
  // Its commands, when the index service reads them itself, are a large profile's longest
  // copy, and the start takes it three times.
  std::optional<Profile> profile = shared_.findProfileToApplyByIDOrActive("");
  // The active profile's learned cache is read and decoded while the models load; the
  // profile's application below finds it in the store, as its first Load of that owner.
  std::shared_ptr<resolver::scopedCacheFiles> files = tooling_->newScopedCacheFiles();
  auto store = std::make_shared<resolver::EncryptedFileCacheStore>(files);
  if (profile) {
    if (auto held = captureCacheOperationAuthority(shared_.cacheAccount.get(), profile->ID))
      store->Prefetch(held->scope);
  }
  const std::string requested = profile ? profiles_->getProfileVoiceID(profile->ID) : std::string(tts::kDefaultVoiceID);
  std::optional<tts::Voice> voice = tts::GetVoice(requested);
  if (!voice) return base::Error::Format("voice not found: {}", requested);
  base::Logf("[VoiceEngine] start step=voice_selected requested={} resolved={} engine={}", Quote(requested),
             Quote(voice->ID), Quote(voice->Engine));
  const std::optional<tts::Voice> fallbackVoice = localFallbackVoice();
  std::string checkVoice = voice->ID;
  if (voice->Engine == "silent" || voice->Engine == "tone") {
    checkVoice = "sapi-default";
  } else if (voice->Engine == "openrouter") {
    checkVoice = fallbackVoice ? fallbackVoice->ID : std::string();
  }
  // What keeps a voice from speaking: its own files missing, or present but damaged (a
  // truncated download), which falls back the same way rather than failing the whole start.
  // The rule the readiness report holds the voice to; the other models have checks of their
  // own below, each with its own cause.
  auto unusable = [&](const std::string& id) {
    std::vector<std::string> missing;
    std::optional<tts::Voice> v = tts::GetVoice(id);
    if (!v) {
      missing.push_back("voice not found: " + id);
    } else if (voiceSpeech speech = startSpeechAssembly().voiceSpeaks(*v); !speech.speaks()) {
      if (!speech.missing) {
        base::Logf("[VoiceEngine] start voice {} damaged error={}", Quote(id), Quote(speech.err.Message()));
      }
      missing.push_back(speech.err.Message());
    }
    return missing;
  };
  if (std::vector<std::string> missing = unusable(checkVoice); !missing.empty()) {
    const bool local = speaksLocally(voice->Engine);
    if (fallbackVoice && fallbackVoice->ID != checkVoice && unusable(fallbackVoice->ID).empty()) {
      checkVoice = fallbackVoice->ID;
      if (local) voice = fallbackVoice;
      base::Logf("[VoiceEngine] start voice fallback to {} because {} models missing", Quote(fallbackVoice->ID),
                 Quote(requested));
    } else if (std::optional<tts::Voice> sapi = tts::GetVoice("sapi-default"); sapi) {
      if (local) voice = sapi;
      checkVoice = "sapi-default";
      base::Logf("[VoiceEngine] start voice fallback to sapi-default because {} models missing", Quote(requested));
    } else {
      return base::Error::Format("models missing: [{}]", fmt::join(missing, " "));
    }
  }
  base::Logf("[VoiceEngine] start step=models_checked voice={}", Quote(checkVoice));

  // --- Model files ---
  const fs::path vadPath = TRY(ensureVADModelReady());
  base::Logf("[VoiceEngine] start step=vad_model_ready path={}", Quote(vadPath.string()));
  const auto startupSTT = TRY(ensureStartupSTTModelsReady());
  std::string processor = startupSTT.first;
  fs::path sttDir = startupSTT.second;
  base::Logf("[VoiceEngine] start step=stt_model_ready processor={} dir={}", Quote(processor), Quote(sttDir.string()));
  // The settings are read here, not after the model files: whether a wake word is listened for
  // decides whether the wake-word model is needed. With push-to-talk in place of every wake word
  // the engine starts without one.
  const Settings settings = currentSettings();
  const auto [systemWake, profileWake] = resolvedWakeWordsForSettings(profile, settings);
  const bool keywordsActive = !systemWake.empty() || !profileWake.empty();
  fs::path kwsDir;
  if (auto ready = ensureKWSModelsReady()) {
    kwsDir = *ready;
    base::Logf("[VoiceEngine] start step=kws_model_ready dir={}", Quote(kwsDir.string()));
  } else if (keywordsActive) {
    return ready.error();
  } else {
    base::Logf("[VoiceEngine] start step=kws_model_skipped reason=no_wake_word err={}", Quote(ready.error().Message()));
  }

  // --- Settings and capture ---
  std::string mic(base::TrimUnicodeSpace(captureDeviceOverride));
  if (mic.empty()) mic = settings.Audio.MicDeviceID;
  base::Logf("[VoiceEngine] start step=create_capture mic_device={}", Quote(mic));
  ComponentFactories& f = startComponentFactories();
  auto capture = startCreateCapture(f);
  if (!capture) return base::Wrap(capture.error(), "create capture");
  if (auto* gain = dynamic_cast<audio::DeviceCapture*>(capture->get())) gain->SetGain(settings.Audio.InputGain);
  base::Logf("[VoiceEngine] start step=capture_created gain={} mic_device={}", settings.Audio.InputGain, Quote(mic));

  // --- Voice activity ---
  base::Logf("[VoiceEngine] start step=create_vad path={}", Quote(vadPath.string()));
  auto vad = startCreateVAD(f, vadPath);
  if (!vad) return base::Wrap(vad.error(), "create VAD");
  base::Logf("[VoiceEngine] start step=create_vad_done type={}", base::DynamicTypeName(vad->get()));
  // The sensitivity the pipeline sets below, known now: a detector built at first use builds
  // its model meanwhile, beside the recogniser, the spotter and the profile's load.
  (*vad)->SetSensitivity(settings.Engine.PerformanceMode ? std::max<int64_t>(settings.Audio.VadSensitivity - 20, 10)
                                                         : settings.Audio.VadSensitivity);

  // What a failed step closes, in reverse order of creation.
  std::shared_ptr<engine::STTEngine> stt;
  std::shared_ptr<engine::KeywordSpotter> kws;
  auto closeBuilt = [&](bool withKWS, bool withSTT) {
    std::vector<base::Error> errs;
    if (withKWS) errs.push_back(closeStartLockedComponent("kws", kws ? std::function<base::Error()>([&] { return kws->Close(); }) : nullptr));
    if (withSTT) errs.push_back(closeStartLockedComponent("stt", stt ? std::function<base::Error()>([&] { return stt->Close(); }) : nullptr));
    errs.push_back(closeStartLockedComponent("vad", [&] { return (*vad)->Close(); }));
    return base::Join(std::move(errs));
  };

  // --- Recogniser ---
  base::Logf("[VoiceEngine] start step=create_stt dir={} language={}", Quote(sttDir.string()),
             Quote(settings.Engine.Language));
  auto created = startCreateSTT(f, sttDir.string(), settings.Engine.Language, "voice-engine-start/create-stt");
  if (created) {
    stt = *created;
  } else {
    base::Error first = base::Wrap(created.error(), "create STT");
    const std::string fallback = stt::DefaultProcessorForLanguage(settings.Engine.Language);
    if (!allowRecognitionFallback || fallback == processor) return base::Join(first, closeBuilt(false, false));
    base::Logf("[VoiceEngine] start step=create_stt_failed processor={} err={} fallback={}", Quote(processor),
               first.Message(), Quote(fallback));
    auto fallbackDir = ensureSTTModelsReadyForProcessor(fallback);
    if (!fallbackDir) {
      return base::Join(first, base::Wrap(fallbackDir.error(), "prepare fallback STT"), closeBuilt(false, false));
    }
    auto second = startCreateSTT(f, fallbackDir->string(), settings.Engine.Language,
                                 "voice-engine-start/create-stt-fallback");
    if (!second) return base::Join(first, base::Wrap(second.error(), "create fallback STT"), closeBuilt(false, false));
    stt = *second;
    processor = fallback;
    sttDir = *fallbackDir;
    base::Logf("[VoiceEngine] start step=create_stt_fallback_done processor={} dir={} type={}", Quote(processor),
               Quote(sttDir.string()), base::DynamicTypeName(stt.get()));
  }
  base::Logf("[VoiceEngine] start step=create_stt_done type={}", base::DynamicTypeName(stt.get()));

  // --- Keyword spotter and wake words ---
  if (!kwsDir.empty()) {
    base::Logf("[VoiceEngine] start step=create_kws dir={}", Quote(kwsDir.string()));
    auto spotter = startCreateKWS(f, kwsDir);
    if (spotter) {
      kws = *spotter;
      base::Logf("[VoiceEngine] start step=create_kws_done type={}", base::DynamicTypeName(kws.get()));
    } else if (keywordsActive) {
      return base::Join(base::Wrap(spotter.error(), "create KWS"), closeBuilt(false, true));
    } else {
      // Built only so a wake word turned on later is heard; push-to-talk does without it.
      base::Logf("[VoiceEngine] start step=create_kws_skipped reason=no_wake_word err={}",
                 Quote(spotter.error().Message()));
    }
  }
  if (auto* sensitive = dynamic_cast<kws::SherpaKWS*>(kws.get())) {
    sensitive->SetSensitivity(settings.Voice.WakeWordSensitivity);
    base::Logf("[VoiceEngine] start step=kws_sensitivity value={}", settings.Voice.WakeWordSensitivity);
  }
  base::Logf("[VoiceEngine] start step=set_wake_words system={} profile={}", Quote(systemWake), Quote(profileWake));
  if (base::Error err = missingPTTBinding(profile)) {
    return base::Join(base::Wrap(err, "set wake words"), closeBuilt(true, true));
  }
  if (keywordsActive) {
    if (base::Error err = kws->SetKeywords(systemWake, profileWake)) {
      return base::Join(base::Wrap(err, "set wake words"), closeBuilt(true, true));
    }
    base::Log("[VoiceEngine] start step=set_wake_words_done");
  } else {
    base::Log("[VoiceEngine] start step=set_wake_words_skipped reason=no_keywords");
  }

  // --- Push-to-talk ---
  std::shared_ptr<engine::PTTProvider> profilePtt = f.newStartPTTProvider();
  profilePtt->SetSource("profile");
  std::shared_ptr<engine::PTTProvider> systemPtt = f.newStartPTTProvider();
  systemPtt->SetSource("system");
  base::Log("[VoiceEngine] start step=ptt_created");
  if (!settings.Input.PTTKey.empty()) {
    if (base::Error err = systemPtt->SetBinding(settings.Input.PTTKey)) {
      base::Outf("Failed to set system PTT binding: {}\n", err.Message());
    }
  }
  std::shared_ptr<engine::PTTProvider> sniperPtt = f.newStartPTTProvider();
  sniperPtt->OnPress([this](const std::string&) { focusPressHook(); });
  sniperPtt->OnRelease([this](const std::string&) { focusReleaseHook(); });
  base::Log("[VoiceEngine] start step=sniper_ptt_created");

  // --- Resolver ---
  // The resolve-language policies are kept beside the learned cache, sealed the same way.
  if (!profiles_->policySnapshots()) {
    profiles_->setPolicySnapshotStore(std::make_shared<resolver::PolicySnapshotStore>(files));
  }
  auto scorer = std::make_shared<resolver::KeywordProximityScorer>(resolver::ProximityConfig{0.7, 0.02});
  auto textCache = std::make_shared<resolver::SimpleTTSTextCache>(files);
  std::shared_ptr<resolver::FastTrackResolver> fast = resolver::NewFastTrackResolver(store, scorer, textCache);
  shared_.resolver = fast;
  fastTrackResolver = fast;
  if (shared_.manualIndexService) shared_.manualIndexService->setActiveResolver(AdaptManualIndexResolver(fast));
  cacheStore = store;
  speech_->setGeneratedCacheStore(store);  // the purge writes through it when no resolver does
  shared_.pttManager = profilePtt;
  shared_.systemPttManager = systemPtt;
  shared_.sniperPttManager = sniperPtt;
  if (profile) {
    // The profile may have changed or gone while the start ran.
    if (std::optional<Profile> current = shared_.findProfileToApplyByIDOrActive(profile->ID)) {
      // The profile's application below loads it into the resolver, with its executable
      // bindings, before anything can be resolved; loading it here too read and prepared the
      // learned cache twice. A stand-in application does not load it, so it is loaded here.
      if (applyStartProfileLocked) profiles_->loadResolverProfileWithAuthorityLocked(current, std::nullopt, std::nullopt);
      profiles_->applyPTTProfileLocked(*current);
      profile = shared_.findProfileToApplyByIDOrActive(current->ID);
      if (!profile) {
        fast->LoadManualProfile("", {}, {});
        profiles_->clearPTTProfileLocked();
      }
    } else {
      profile.reset();
    }
  }

  // --- Input chain ---
  auto synth = newInputSynth ? newInputSynth() : platform::NewX11InputSynth();
  std::shared_ptr<platform::InputSynth> desktop =
      synth ? *synth : std::make_shared<unavailableInputSynth>(synth.error());
  std::shared_ptr<engine::InputInjector> injector = NewPolicyInputChain(desktop, shared_.settingsService.get());
  std::shared_ptr<engine::VJoyController> joystick;
  if (auto made = newVJoyController ? newVJoyController() : [] {
        auto c = vjoy::NewController();
        return c ? base::Result<std::shared_ptr<engine::VJoyController>>(*c)
                 : base::Result<std::shared_ptr<engine::VJoyController>>(std::unexpected(c.error()));
      }()) {
    joystick = *made;
  } else {
    base::Outf("vJoy not available: {}\n", made.error().Message());
  }
  shared_.vjoy = joystick;
  shared_.hidhide = newHidHide ? newHidHide() : std::make_shared<hidhide::Service>(hidhide::findCLI());
  std::shared_ptr<engine::AxisInterpolator> axis;
  if (joystick) axis = std::make_shared<axis::Interpolator>(joystick, base::SystemClock());
  shared_.seqCommandExecutor = std::make_shared<executor::CompositeExecutor>(injector, joystick, axis);

  // --- Speech output ---
  base::Logf("[VoiceEngine] start step=create_tts voice={} engine={}", Quote(voice->ID), Quote(voice->Engine));
  SpeechAssembly& assembly = startSpeechAssembly();
  auto speech = startCreateTTS(f, &assembly, &*voice);
  if (!speech) {
    static_cast<void>(profiles_->applyVJoyProfileHardwareLocked(std::nullopt));
    base::Error closed = closeBuilt(true, true);
    return base::Join(base::Wrap(speech.error(), "create TTS"), closed, clearVoiceRuntimeStateLocked());
  }
  shared_.setActiveTTSLocked(*speech, voice->ID);
  base::Logf("[VoiceEngine] start step=tts_engine_ready type={} nil={}", base::DynamicTypeName(speech->get()), !*speech);
  if (!audioCache) {
    // One cache per service over the folder: every start shares it.
    if (auto cache = tts::NewFileAudioCache(shared_.configDir() / "tts_cache", kAudioCacheLimitBytes)) {
      audioCache = *cache;
    } else {
      base::Outf("Failed to init audio cache: {}\n", cache.error().Message());
    }
  }
  auto host = std::make_shared<FallbackSpeechHost>();
  host->activeVoiceID = [id = voice->ID] { return id; };
  host->profileVoiceID = [id = voice->ID] { return id; };
  host->createFallbackTTSEngine = [keep = speechAssembly] { return keep->createFallbackTTSEngine(); };
  auto spoken = std::make_shared<serviceFallbackTTSEngine>(host, *speech);
  auto player = std::make_shared<tts::cachedTTSPlayer>(spoken, audioCache, shared_.malgoCtx, 100);

  // --- Pipeline ---
  auto recogniser = std::make_shared<engine::SwappableSTT>(stt);
  // Without an action log the pipeline emits its action-log records as events instead.
  std::shared_ptr<engine::ActionLogger> commandLog = shared_.actionLog ? shared_.actionLog->commandLogger() : nullptr;
  if (!commandLog) base::Log("[VoiceEngine] action_logger skipped reason=no_action_log");
  std::shared_ptr<engine::Pipeline> p = engine::NewPipeline(
      *capture, *vad, recogniser, kws, profilePtt, systemPtt, fast, injector, joystick, player, commandLog,
      [this](const std::string& name, const nlohmann::json& payload) { events_->emitEvent(name, payload); },
      [this] { showAppHook(); }, [this] { hideAppHook(); });
  setPipelineLocked(p);
  p->SetSniperPTTProvider(sniperPtt);
  base::Log("[VoiceEngine] start step=pipeline_created");
  if (systemChatSink) p->SetSystemChatSink(systemChatSink);
  p->SetTTSVoiceID(voice->ID);
  applyPipelineSpeechLocalesLocked(settings);
  events_->wirePipelineTelemetryLocked(*p);
  p->SetPerformanceMode(settings.Engine.PerformanceMode);
  p->SetVADSensitivity(settings.Audio.VadSensitivity);
  p->SetThinkingFillerDelay(std::chrono::milliseconds(settings.Engine.WaitTimeMs));
  p->SetCaptureDeviceID(mic);
  p->SetAccountIDProvider([auth = shared_.authService] { return auth ? auth->GetUserID() : std::string(); });
  if (shared_.windowDetector) p->SetWindowDetector(shared_.windowDetector);
  if (profile) {
    base::Error err =
        applyStartProfileLocked ? applyStartProfileLocked(profile) : profiles_->applyProfileToPipelineLocked(profile);
    if (err) {
      // Unpublished and released, so the next start is not refused with a half-built engine.
      static_cast<void>(p->Stop());
      static_cast<void>(profiles_->applyVJoyProfileHardwareLocked(std::nullopt));
      return base::Join(base::Wrap(err, "apply active profile"), clearVoiceRuntimeStateLocked());
    }
  }
  store->ForgetPrefetch();  // of a profile that went meanwhile, or loaded no learned cache

  // --- Gateway client and caches ---
  gateway_->setGatewayClientLocked(nullptr, "");
  std::shared_ptr<gateway::Client> gatewayForStart;
  if (auto client = gateway_->ensureGatewayClient()) {
    gatewayForStart = *client;
  } else {
    // A URL that would carry the bearer token in the clear gets no client: the engine runs
    // with local resolution only.
    base::Outf("Gateway client unavailable: {}\n", client.error().Message());
  }
  if (shared_.cacheService) {
    std::shared_ptr<resolver::CacheWriteCoordinator> writes = fast->CacheWrites();
    if (!writes) writes = std::make_shared<resolver::CacheWriteCoordinator>(store);
    auto rebuilder = std::make_shared<resolver::StandardCacheRebuilder>(gatewayForStart, fast, store, writes);
    shared_.cacheService->setEngineCaches(fast, rebuilder, store);
  }
  p->SetGateway(gatewayForStart, fast);
  gateway_->startStreamingMonitorLocked(std::dynamic_pointer_cast<gateway::HTTPClient>(gatewayForStart));

  // --- Vision and focus capture ---
  // The watcher engine, built at start-up, keeps the vision client it has; focus capture gets a
  // new handler for this run, configured from the active profile.
  base::Logf("[VoiceEngine] vision watcher_engine={}", shared_.watcherEngine ? "ready" : "none");
  if (shared_.startFocusCapture) {
    ops_.startFocusCapture(p);
    profiles_->applySniperProfileLocked(profile);
    base::Log("[VoiceEngine] focus_capture ready");
  } else {
    base::Log("[VoiceEngine] focus_capture skipped reason=no_focus_handler");
  }

  // --- Speech variants and corrections ---
  startVariantRefresherLocked(gatewayForStart);
  if (shared_.correction) {
    shared_.correction->Wire(fast, std::make_shared<resolver::FileCorrectionStore>(shared_.configDir()),
                             gatewayForStart);
    if (profile) shared_.correction->SetActiveProfile(profile->ID);
  }

  // --- Pipeline start ---
  p->SetKWSActive(keywordsActive);
  base::Logf("[VoiceEngine] start step=pipeline_start keywords_active={}", keywordsActive);
  const std::string language = settings.Engine.Language;
  base::Error started = startProtectedStep("voice-engine-start/pipeline-start", [&] {
    return p->StartWithRuntimeActivation([&] { runtimeActivationLocked(processor, language, profile); });
  });
  if (started) {
    base::Logf("[VoiceEngine] start step=pipeline_start_failed err={}", started.Message());
    static_cast<void>(p->Stop());
    static_cast<void>(profiles_->applyVJoyProfileHardwareLocked(std::nullopt));
    return base::Join(base::Wrap(started, "start pipeline"), clearVoiceRuntimeStateLocked());
  }
  base::Log("[VoiceEngine] start success");
  return {};
}

}  // namespace ombrel::app
