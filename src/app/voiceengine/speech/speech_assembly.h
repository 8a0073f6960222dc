// How a catalogue voice becomes a ready speech engine: the engine kind picks the system voice,
// the tone or silent engine, a Piper child process, an on-device sherpa voice or a cloud voice
// synthesised through the AI gateway, configured from the user's settings. Around it: the
// checks before an engine start, the local voice used when the chosen one cannot be, the Piper
// synthesis overrides and the voice-settings signature speech caches are keyed by.
//
// A build never fails: an unknown kind, a missing Piper program or a model that does not load
// gives the system voice (voiceSpeaks). The
// one exception is a Piper speaker the engine refuses, which gives no engine at all.
//
// The assembly takes no lock of its own; it reads settings through the settings service and
// the pipeline through the provider it is given, which must be safe from any task (cloud
// synthesis runs on the speech-output task, concurrently with engine starts and stops).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/voiceengine/speech/voice_speech.h"
#include "app/voiceengine/start/model_file_checks.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/models/voice_config.h"
#include "engine/interfaces/speech_output.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/voices/voice.h"
#include "platform/audio/audio_context.h"

namespace ombrel::models {
class ModelManager;
}
namespace ombrel::gateway {
class HTTPClient;
}
namespace ombrel::engine {
class Pipeline;
}

namespace ombrel::app {

class AuthService;
class SettingsService;
struct PiperVoiceOverrideSettings;

struct ttsEngineBuildOptions {
  bool preview = false;  // cloud requests are previews, without policy or game context
  std::string previewToken{};
  std::optional<tts::PiperSynthesisOptions> piperOptions{};  // none: the stored override
  // The caller holds the account-authority lease: cloud synthesis uses a gateway client of its
  // own whose token provider never starts an account transition.
  bool authorityLease = false;
};

// What the running pipeline tells cloud synthesis: its resolve-policy snapshot and its
// content context.
struct CloudSpeechPolicy {
  gateway::ResolvePolicySnapshot snapshot{};
  gateway::ResolvePolicyRequest content{};
};

// The service state the assembly reads. Every member may be empty.
struct SpeechAssemblyInputs {
  std::shared_ptr<platform::AudioContext> audio{};  // the shared audio context
  const models::ModelManager* models = nullptr;     // where voice folders are
  SettingsService* settings = nullptr;
  AuthService* auth = nullptr;  // for the authority-lease gateway client
  std::function<std::string()> gatewayURL{};
  // The service's shared gateway client, made on demand; null when it cannot be.
  std::function<std::shared_ptr<gateway::Client>()> gatewayClient{};
  // The running pipeline's policy; none while no pipeline runs.
  std::function<std::optional<CloudSpeechPolicy>()> pipelinePolicy{};
  // The active profile's response language tag (any form; its catalogue locale is used).
  std::function<std::string()> responseLocale{};
  // The Piper program for a voice folder; empty when there is none.
  std::function<std::filesystem::path(const std::filesystem::path& voice_dir)> piperExe =
      tts::resolvePiperExePath;
  ModelFileChecks checks = RuntimeModelFileChecks();
  // Whether the speech runtime loads an on-device (non-Piper) voice whose files pass.
  std::function<base::Error(const tts::Voice&, const std::filesystem::path& dir)> loadVoice = probeVoiceLoads;
  // Whether the Piper program speaks a Piper voice whose files pass.
  std::function<base::Error(const std::filesystem::path& exe, const tts::Voice&, const std::filesystem::path& dir)>
      speakPiperVoice = probePiperVoiceSpeaks;
};

// The catalogue (built-in, then imported voices) as the model locator and settings see it.
models::VoiceLookup CatalogueVoiceLookup();

class SpeechAssembly {
 public:
  explicit SpeechAssembly(SpeechAssemblyInputs inputs);
  // The factories' defaults call back into this object.
  SpeechAssembly(const SpeechAssembly&) = delete;
  SpeechAssembly& operator=(const SpeechAssembly&) = delete;

  // The engine for the voice, not started; null only for a refused Piper speaker.
  std::shared_ptr<engine::TTSEngine> buildTTSEngineWithOptions(
      const tts::Voice& voice, const ttsEngineBuildOptions& options) const;

  // The replaceable engine factories; their defaults build through the assembly.
  std::function<std::shared_ptr<engine::TTSEngine>(const tts::Voice&)> createTTSEngine;
  std::function<std::shared_ptr<engine::TTSEngine>(const tts::Voice&)> createPreviewTTSEngine;
  std::function<std::shared_ptr<engine::TTSEngine>(const tts::Voice&, const std::string& token)>
      createPersonalityPreviewTTSEngine;
  // The system voice of one fallback utterance.
  std::function<std::shared_ptr<engine::TTSEngine>()> createFallbackTTSEngine;

  // Whether the voice can speak, and whether as itself or with the system voice: its files
  // (checks), then for a Piper voice the program, for another local voice that its model
  // loads. Every voice that needs no files of its own speaks as itself.
  voiceSpeech voiceSpeaks(const tts::Voice& voice) const;

  // The voice's model files below its folder, and its data folder.
  base::Error ensureLocalTTSVoiceReady(const tts::Voice* voice) const;
  // The files part of it alone: whether the voice is there and undamaged.
  base::Error checkLocalTTSVoiceFiles(const tts::Voice* voice) const;

  // The stored Piper override of a Piper voice when enabled; else the disabled set.
  tts::PiperSynthesisOptions currentPiperSynthesisOptions(const std::string& voice_id) const;
  std::string piperVoiceSettingsSignature(const std::string& voice_id) const;
  // The implementation part and the Piper part, joined with "|" when both are present.
  std::string voiceSettingsSignature(const std::string& voice_id) const;

  const SpeechAssemblyInputs& inputs() const { return *inputs_; }

 private:
  std::shared_ptr<engine::TTSEngine> systemVoice(int64_t volume) const;
  std::shared_ptr<engine::TTSEngine> piper(const tts::Voice& voice,
                                           const ttsEngineBuildOptions& options,
                                           int64_t volume) const;
  std::shared_ptr<engine::TTSEngine> cloud(const ttsEngineBuildOptions& options,
                                           int64_t volume) const;
  std::filesystem::path voiceDir(const std::string& voice_id) const;

  std::shared_ptr<const SpeechAssemblyInputs> inputs_;
};

// The start-time check of the voice: none for the system, silent and tone voices; the audio
// context for a cloud voice; the local files for the others.
base::Error validateStartTTSVoice(const SpeechAssembly* assembly, const tts::Voice* voice);

// Tells the pipeline the voice it speaks with (engine as provider, ID, settings signature),
// except while a profile-configuration transition is open: the transition applies the voice
// itself. The caller holds the service's lock.
void syncPipelineVoiceContextLocked(engine::Pipeline* pipeline, const tts::Voice* voice,
                                    const SpeechAssembly& assembly);

// "piper-amy-medium" when the catalogue lists it as a local voice, else the first local
// built-in voice; none when there is none.
std::optional<tts::Voice> localFallbackVoice();

// A preview's override brought under the settings' rules; disabled when the voice is no
// Piper voice.
tts::PiperSynthesisOptions normalizePiperVoiceOverride(const std::string& voice_id,
                                                       const PiperVoiceOverrideSettings& override);
// "piper:%.3f:%.3f:%.3f:%.3f" of an enabled option set; empty when disabled.
std::string piperVoiceSettingsSignature(const tts::PiperSynthesisOptions& options);

// The gateway client of cloud synthesis under the authority lease; null without an account
// service.
std::shared_ptr<gateway::HTTPClient> newAuthorityLeaseTTSGateway(const std::string& url,
                                                                 AuthService* auth);

}  // namespace ombrel::app
