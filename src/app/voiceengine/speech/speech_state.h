// The speech side's state records: the seams of generated thinking fillers and speech
// variants, the voice previews and personality tests, voice selection and mute, and speech
// capture to a WAV file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/profiles/profile.h"
#include "app/voiceengine/gateway/engine_account.h"
#include "app/voiceengine/profile/game_identity.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "engine/audio/tts_file_writer.h"
#include "engine/gateway/records/operation_records.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::resolver {
class CacheStore;
}

namespace ombrel::app {


// Generated fillers: the stored profile with this ID, or the active one for an empty ID (the
// the service's findProfileByIDOrActive unless a test replaces it), the personality's prompt (unset:
// the personality service's), the account the background work fences on (unset: the account
// service), and what sends the filler request (unset: the curl client).
struct FillerState {
  std::function<std::optional<Profile>(const std::string& id)> profileRecordByIDOrActive;
  std::function<std::string(const std::string& personalityID)> personalityPromptLookup;
  std::shared_ptr<engineAccount> engineAccountOverride;
  std::shared_ptr<base::HttpDoer> fillerHTTP;
  // Variants and the purge: the effective configuration of a game (unset: no game is known)
  // and the cache store the purge writes when no resolver writes the cache (set by the engine
  // start). The purge captures its authority from cacheAccount (unset: the account service).
  GameConfigLookup gameConfigLookup;
  std::shared_ptr<resolver::CacheStore> generatedCacheStore;
};

// Voices: mute, the previews and personality tests, and their seams. Lock order here:
// previewSpeakMu before previewMu.
struct VoiceState {
  // Previews, under previewMu; previewSpeakMu (taken first) serialises builds and speech.
  std::mutex previewSpeakMu, previewMu;
  std::shared_ptr<engine::TTSEngine> previewTTS;
  std::string previewVoiceID;  // the cache key of previewTTS
  std::string previewVoiceOf;  // the voice ID previewTTS speaks
  uint64_t previewRequest = 0;
  base::CancelFunc previewCancel;
  uint64_t previewSession = 0;
  bool previewStopped = false;
  // Seams of these operations; each may be left unset.
  std::function<std::string(const std::string& voiceID)> voiceSettingsSignature;
  // How the voice speaks as its files and program stand now (as itself, with the system voice,
  // not at all); a kept preview engine built in another state is built again.
  std::function<std::string(const std::string& voiceID)> voiceSpeechState;
  // Replaces the running pipeline's voice; unset: replacePipelineVoiceLocked. The caller holds mu.
  std::function<base::Error(const tts::Voice&)> replacePipelineVoice;
  // The profile's effective response locale; unset: the global response locale.
  std::function<std::string(const std::string& profileID)> profileResponseLocaleOf;
  // The personality test's gateway request; unset: a client for the service endpoints.
  std::function<base::Result<gateway::TestResponse>(const base::Context&, const gateway::TestRequest&)>
      personalityTestGateway;
  // A game's own personality (gameID, personalityID) from the game definitions.
  std::function<std::optional<GamePersonalityPrompt>(const std::string& gameID, const std::string& personalityID)>
      gamePersonality;
};

// Speech capture, under ttsCaptureMu: taken alone, with mu and previewMu taken one at a time.
struct SpeechCaptureState {
  std::mutex ttsCaptureMu;
  std::shared_ptr<audio::TTSFileWriter> ttsFileWriter;
  std::shared_ptr<engine::SampleBlockQueue> ttsCaptureCh;
  base::CancelFunc ttsCaptureStop;
  std::string lastTTSCapturePath;
};

}  // namespace ombrel::app
