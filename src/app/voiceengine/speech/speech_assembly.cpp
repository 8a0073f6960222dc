#include "app/voiceengine/speech/speech_assembly.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/auth/tokens/lease_tokens.h"
#include "app/settings/normalize.h"
#include "app/settings/settings_service.h"
#include "app/voiceengine/speech/cloud_speech_engine.h"
#include "base/concurrency/context.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "base/text/version.h"
#include "engine/gateway/http_client.h"
#include "engine/models/model_manager.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/engines/cue_engines.h"
#include "engine/tts/engines/openrouter_engine.h"
#include "engine/tts/engines/sapi_engine.h"
#include "engine/tts/engines/sherpa_engine.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

bool isLocalEngine(const std::string& engine) {
  return engine != "sapi" && engine != "tone" && engine != "silent" && engine != "openrouter";
}

// What the build reads of the settings once: the output volume.
int64_t outputVolume(SettingsService* settings) {
  return settings ? settings->GetSettings().Audio.OutputVolume : 100;
}

// The cloud synthesis of one build: the pipeline's output policy fences every request.
tts::SynthesizeFn cloudSynthesis(std::shared_ptr<const SpeechAssemblyInputs> in,
                                 ttsEngineBuildOptions options,
                                 std::shared_ptr<gateway::Client> lease,
                                 std::function<std::string()> locale) {
  return [in = std::move(in), options = std::move(options), lease = std::move(lease),
          locale = std::move(locale)](const base::Context& ctx, const std::string& text,
                                      const std::string& voice_id)
             -> base::Result<tts::CloudAudio> {
    std::optional<CloudSpeechPolicy> policy;
    if (!options.preview && in->pipelinePolicy) policy = in->pipelinePolicy();
    if (policy && (policy->snapshot.OutputPolicyID.empty() || policy->snapshot.GameID.empty())) {
      return base::Failf("cloud TTS output policy unavailable");
    }
    gateway::TTSGenerateRequest req;
    req.Text = text;
    req.VoiceID = voice_id;
    req.ResponseLocale = locale();
    req.Preview = options.preview;
    req.PreviewToken = options.previewToken;
    if (policy) {
      req.GameID = policy->snapshot.GameID;
      req.OutputPolicyID = policy->snapshot.OutputPolicyID;
      req.GameContent = std::move(policy->content.GameContent);
      req.Bindings = std::move(policy->content.Bindings);
    }
    std::shared_ptr<gateway::Client> client;
    if (options.authorityLease) {
      if (!lease) return base::Failf("authority lease gateway not initialized");
      client = lease;
    } else {
      client = in->gatewayClient ? in->gatewayClient() : nullptr;
      if (!client) return base::Failf("gateway client not initialized");
    }
    gateway::TTSAudioResponse reply = TRY(client->GenerateTTSAudio(ctx, req));
    if (policy && reply.OutputPolicyID != policy->snapshot.OutputPolicyID) {
      return base::Failf("cloud TTS output policy changed");
    }
    return tts::CloudAudio{std::move(reply.Audio), reply.SampleRate};
  };
}

}  // namespace

models::VoiceLookup CatalogueVoiceLookup() {
  return [](std::string_view id) -> std::optional<models::VoiceConfig> {
    std::optional<tts::Voice> v = tts::GetVoice(id);
    if (!v) return std::nullopt;
    return models::VoiceConfig{v->ID,          v->Engine,      v->ModelFile,
                               v->ModelConfigFile, v->TokensFile, v->DataDir,
                               v->VocoderFile, v->VoicesFile,  v->LexiconFile,
                               v->StorageID};
  };
}

SpeechAssembly::SpeechAssembly(SpeechAssemblyInputs inputs)
    : inputs_(std::make_shared<const SpeechAssemblyInputs>(std::move(inputs))) {
  createTTSEngine = [this](const tts::Voice& v) { return buildTTSEngineWithOptions(v, {}); };
  createPreviewTTSEngine = [this](const tts::Voice& v) {
    return buildTTSEngineWithOptions(v, {.preview = true});
  };
  createPersonalityPreviewTTSEngine = [this](const tts::Voice& v, const std::string& token) {
    return buildTTSEngineWithOptions(v, {.preview = true, .previewToken = token});
  };
  createFallbackTTSEngine = [this] {
    tts::Voice sapi;
    sapi.Engine = "sapi";
    return buildTTSEngineWithOptions(sapi, {});
  };
}

fs::path SpeechAssembly::voiceDir(const std::string& voice_id) const {
  return inputs_->models ? inputs_->models->GetTTSVoiceDir(voice_id) : fs::path();
}

std::shared_ptr<engine::TTSEngine> SpeechAssembly::systemVoice(int64_t volume) const {
  auto sapi = std::make_shared<tts::SAPIEngine>();
  sapi->SetSpeed(1.0);
  sapi->SetVolume(100);
  sapi->SetVolume(volume);
  return sapi;
}

std::shared_ptr<engine::TTSEngine> SpeechAssembly::buildTTSEngineWithOptions(
    const tts::Voice& voice, const ttsEngineBuildOptions& options) const {
  const int64_t volume = outputVolume(inputs_->settings);
  const std::string& kind = voice.Engine;
  if (kind == "tone") return std::make_shared<tts::ToneEngine>(inputs_->audio);
  if (kind == "silent") {
    static const auto silent = std::make_shared<tts::SilentEngine>();
    return silent;
  }
  // A model that does not load (Kokoro) or that the Piper program does not speak (a linked,
  // cut-short or foreign model, a damaged configuration) would stop the engine at its start or
  // fail every utterance: the system voice speaks in its place. Without models to look in
  // nothing is known, and the voice is built.
  if ((kind == "piper" || kind == "kokoro") && inputs_->models) {
    const voiceSpeech speech = voiceSpeaks(voice);
    if (speech.cause == systemVoiceCause::kModelDoesNotLoad || speech.cause == systemVoiceCause::kPiperProgramHangs) {
      base::Logf("[VoiceEngine] voice {} could not load ({}); speaking with the system voice", voice.ID,
                 speech.loadError.Message());
      return systemVoice(volume);
    }
  }
  if (kind == "piper") return piper(voice, options, volume);
  if (kind == "kokoro") {
    auto sherpa = std::make_shared<tts::SherpaTTS>(inputs_->audio, voiceDir(voice.ID),
                                                   tts::VoiceConfig(voice));
    sherpa->SetSpeed(1.0);
    sherpa->SetVolume(100);
    sherpa->SetVolume(volume);
    return sherpa;
  }
  if (kind == "openrouter") return cloud(options, volume);
  return systemVoice(volume);  // "sapi" and every kind this build does not know
}

std::shared_ptr<engine::TTSEngine> SpeechAssembly::piper(const tts::Voice& voice,
                                                         const ttsEngineBuildOptions& options,
                                                         int64_t volume) const {
  const fs::path dir = voiceDir(voice.ID);
  // Only beside the program or in the voice's folder: never a program the working folder
  // happens to hold.
  const fs::path exe = inputs_->piperExe ? inputs_->piperExe(dir) : fs::path();
  if (!piperProgramRuns(exe)) return systemVoice(volume);
  auto engine = std::make_shared<tts::PiperCLI>(inputs_->audio, exe, dir / voice.ModelFile,
                                                voice.SampleRate);
  engine->SetSpeed(1.0);
  engine->SetVolume(100);
  engine->SetSynthesisTimeout(tts::kPiperSynthesisTimeout);
  if (base::Error err = engine->SetSpeakerID(voice.SpeakerID)) {
    base::Logf("[VoiceEngine] invalid Piper speaker configuration: {}", err.Message());
    return nullptr;
  }
  engine->SetSynthesisOptions(options.piperOptions ? *options.piperOptions
                                                   : currentPiperSynthesisOptions(voice.ID));
  engine->SetVolume(volume);
  return engine;
}

std::shared_ptr<engine::TTSEngine> SpeechAssembly::cloud(const ttsEngineBuildOptions& options,
                                                         int64_t volume) const {
  std::shared_ptr<gateway::Client> lease;
  if (options.authorityLease) {
    lease = newAuthorityLeaseTTSGateway(inputs_->gatewayURL ? inputs_->gatewayURL() : "",
                                        inputs_->auth);
  }
  auto in = inputs_;
  auto make = [in, options, lease, volume](std::function<std::string()> locale) {
    auto e = std::make_shared<tts::OpenRouterTTS>(cloudSynthesis(in, options, lease, std::move(locale)),
                                                  in->audio);
    e->SetVolume(100);
    e->SetVolume(volume);
    return e;
  };
  // The default response locale follows the active profile at every synthesis.
  auto engine = make([in] {
    return engine::catalogueLocaleOrDefault(in->responseLocale ? in->responseLocale() : "");
  });
  auto wrapper = std::make_shared<speechLocaleCloudTTSEngine>(
      engine, [make](const std::string& locale) {
        return make([canonical = engine::catalogueLocaleOrDefault(locale)] { return canonical; });
      });
  wrapper->SetVolume(volume);
  return wrapper;
}

voiceSpeech SpeechAssembly::voiceSpeaks(const tts::Voice& voice) const {
  voiceSpeech out;
  if (!isLocalEngine(voice.Engine)) return out;
  if (base::Error err = checkLocalTTSVoiceFiles(&voice)) {
    std::error_code ec;
    out.missing = voice.ModelFile.empty() || !inputs_->models ||
                  !fs::exists(voiceDir(voice.ID) / voice.ModelFile, ec);
    out.err = std::move(err);
    return out;
  }
  const fs::path dir = voiceDir(voice.ID);
  if (voice.Engine == "piper") {
    const fs::path exe = inputs_->piperExe ? inputs_->piperExe(dir) : fs::path();
    if (!piperProgramRuns(exe)) {
      out.cause = systemVoiceCause::kPiperProgramMissing;
    } else if (inputs_->speakPiperVoice) {
      if (base::Error err = inputs_->speakPiperVoice(exe, voice, dir)) {
        out.cause = base::Is(err, base::DeadlineExceeded()) ? systemVoiceCause::kPiperProgramHangs
                                                             : systemVoiceCause::kModelDoesNotLoad;
        out.loadError = std::move(err);
      }
    }
  } else if (inputs_->loadVoice) {
    if (base::Error err = inputs_->loadVoice(voice, dir)) {
      out.cause = systemVoiceCause::kModelDoesNotLoad;
      out.loadError = std::move(err);
    }
  }
  return out;
}

base::Error SpeechAssembly::ensureLocalTTSVoiceReady(const tts::Voice* voice) const {
  if (!inputs_->audio) return base::Error::New("TTS audio context not initialized");
  return checkLocalTTSVoiceFiles(voice);
}

base::Error SpeechAssembly::checkLocalTTSVoiceFiles(const tts::Voice* voice) const {
  if (!inputs_->models) return base::Error::New("model manager not initialized");
  if (!voice) return base::Error::New("voice not configured");
  if (voice->ID.empty()) return base::Error::New("voice ID is required");
  return checkLocalVoiceFiles(voiceDir(voice->ID), *voice, inputs_->checks).err;
}

tts::PiperSynthesisOptions SpeechAssembly::currentPiperSynthesisOptions(
    const std::string& voice_id) const {
  std::optional<tts::Voice> voice = tts::GetVoice(voice_id);
  if (!voice || voice->Engine != "piper" || !inputs_->settings) return {};
  const Settings s = inputs_->settings->GetSettings();
  auto it = s.Voice.VoiceOverrides.find(voice_id);
  if (it == s.Voice.VoiceOverrides.end() || !it->second.Piper.Enabled) return {};
  const PiperVoiceOverrideSettings& p = it->second.Piper;
  return {true, p.LengthScale, p.NoiseScale, p.NoiseW, p.SentenceSilence};
}

std::string SpeechAssembly::piperVoiceSettingsSignature(const std::string& voice_id) const {
  std::optional<tts::Voice> voice = tts::GetVoice(voice_id);
  if (!voice || voice->Engine != "piper") return "";
  return app::piperVoiceSettingsSignature(currentPiperSynthesisOptions(voice_id));
}

std::string SpeechAssembly::voiceSettingsSignature(const std::string& voice_id) const {
  std::optional<tts::Voice> voice = tts::GetVoice(voice_id);
  std::string implementation = tts::VoiceImplementationSignature(voice ? &*voice : nullptr);
  std::string piperPart = piperVoiceSettingsSignature(voice_id);
  if (implementation.empty()) return piperPart;
  if (piperPart.empty()) return implementation;
  return implementation + "|" + piperPart;
}

base::Error validateStartTTSVoice(const SpeechAssembly* assembly, const tts::Voice* voice) {
  if (!assembly) return base::Error::New("voice engine service not initialized");
  if (!voice) return base::Error::New("voice not configured");
  if (voice->Engine == "sapi" || voice->Engine == "silent" || voice->Engine == "tone") return {};
  if (voice->Engine == "openrouter") {
    if (!assembly->inputs().audio) return base::Error::New("TTS audio context not initialized");
    return {};
  }
  return assembly->ensureLocalTTSVoiceReady(voice);
}

void syncPipelineVoiceContextLocked(engine::Pipeline* pipeline, const tts::Voice* voice,
                                    const SpeechAssembly& assembly) {
  if (!pipeline || !voice || pipeline->ProfileConfigurationTransitionActive()) return;
  pipeline->SetTTSVoiceContext(voice->Engine, voice->ID, assembly.voiceSettingsSignature(voice->ID));
}

std::optional<tts::Voice> localFallbackVoice() {
  if (std::optional<tts::Voice> v = tts::GetVoice(tts::kDefaultVoiceID);
      v && isLocalEngine(v->Engine)) {
    return v;
  }
  for (const tts::Voice& v : tts::BuiltInVoices()) {
    if (isLocalEngine(v.Engine)) return v;
  }
  return std::nullopt;
}

tts::PiperSynthesisOptions normalizePiperVoiceOverride(const std::string& voice_id,
                                                       const PiperVoiceOverrideSettings& override) {
  const auto normalised = normalizeVoiceOverrides({{voice_id, VoiceOverrideSettings{override}}},
                                                  CatalogueVoiceLookup());
  auto it = normalised.find(voice_id);
  if (it == normalised.end()) return {};
  const PiperVoiceOverrideSettings& p = it->second.Piper;
  return {p.Enabled, p.LengthScale, p.NoiseScale, p.NoiseW, p.SentenceSilence};
}

std::string piperVoiceSettingsSignature(const tts::PiperSynthesisOptions& o) {
  if (!o.Enabled) return "";
  return fmt::format("piper:{:.3f}:{:.3f}:{:.3f}:{:.3f}", o.LengthScale, o.NoiseScale, o.NoiseW,
                     o.SentenceSilence);
}

std::shared_ptr<gateway::HTTPClient> newAuthorityLeaseTTSGateway(const std::string& url,
                                                                 AuthService* auth) {
  if (!auth) return nullptr;
  gateway::Config cfg;
  cfg.BaseURL = url;
  cfg.TimeoutSeconds = 40;
  cfg.MaxHistoryEntries = 20;
  cfg.MaxChatTokens = 4000;
  cfg.AppVersion = std::string(base::VersionForWire(base::TrimUnicodeSpace(base::VersionText())));
  auto client = gateway::NewHTTPClient(cfg, std::make_shared<authorityLeaseTokenProvider>(auth));
  client->SetStreamingPreference("default");
  return client;
}

}  // namespace ombrel::app
