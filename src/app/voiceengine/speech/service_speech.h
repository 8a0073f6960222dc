// The speech side of the voice engine service, an object of its own: generated thinking
// fillers, speech variants and the purge of generated entries, the preview locales, the voice
// previews, the personality tests and speech capture to a WAV file. It owns their state and
// seams; the service's UI operations for voices (speech/) run on these steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/profile.h"
#include "app/settings/settings.h"
#include "app/voiceengine/service_state.h"
#include "app/voiceengine/start/start_links.h"
#include "app/voiceengine/gateway/engine_account.h"
#include "app/voiceengine/speech/personality_prompts.h"
#include "app/voiceengine/speech/speech_state.h"
#include "app/voiceengine/speech/thinking_filler_cache.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/operation_records.h"
#include "engine/pipeline/pipeline.h"
#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/cache/variant_refresher.h"
#include "engine/tts/voices/voice.h"

namespace ombrel::app {

class CommandAccount;
class EngineStart;
class ServiceEvents;
class ServiceProfiles;
struct FallbackSpeechHost;

class ServiceSpeech : private FillerState,  // speech_state.h
                      private VoiceState,
                      private SpeechCaptureState,
                      public StartSpeech {  // start/start_links.h
 public:
  ServiceSpeech(ServiceShared& shared, EngineStart& engineStart, ServiceEvents& events, ServiceProfiles& profiles)
      : shared_(shared), engineStart_(engineStart), events_(events), profiles_(profiles) {}
  ServiceSpeech(const ServiceSpeech&) = delete;
  ServiceSpeech& operator=(const ServiceSpeech&) = delete;

  // The cache store the purge writes when no resolver writes the cache (set by the engine start).
  void setGeneratedCacheStore(std::shared_ptr<resolver::CacheStore> store) override {
    generatedCacheStore = std::move(store);
  }
  void setVoiceSettingsSignature(std::function<std::string(const std::string& voiceID)> signature) {
    voiceSettingsSignature = std::move(signature);
  }
  void setVoiceSpeechState(std::function<std::string(const std::string& voiceID)> state) {
    voiceSpeechState = std::move(state);
  }

  // --- The service's operations for voices ---
  base::Error previewVoiceWith(std::optional<uint64_t> session, const std::string& voiceID,
                               const std::string& responseLanguage);
  base::Error previewDraftWith(std::optional<uint64_t> session, const std::string& voiceID,
                               const PiperVoiceOverrideSettings& draft, const std::string& responseLanguage);
  base::Error speakOnboardingDemo(const std::string& text, const std::string& voiceID,
                                  const std::string& outputDeviceID);
  base::Error playTestTTS(const std::string& profileID, const std::string& text);
  void stopPreview(std::optional<uint64_t> session);
  base::Error testPersonality(std::optional<uint64_t> session, const std::string& personalityID,
                              const std::optional<std::string>& draftPrompt, const std::string& text,
                              const std::string& voiceID, const std::string& gameID, const std::string& gameName,
                              bool allowLonger, const std::string& inputType, const std::string& responseLanguage);
  base::Error testPersonalityDraft(std::optional<uint64_t> session, const std::string& prompt,
                                   const std::string& text, const std::string& voiceID, const std::string& gameID,
                                   const std::string& gameName, bool allowLonger, const std::string& inputType,
                                   const std::string& responseLanguage);
  base::Error startTTSCapture(const std::string& folder);
  base::Error stopTTSCapture();
  std::string lastTTSCapture();
  base::Error purgeGeneratedCache(const std::string& profileID);
  // Puts the voice on the running pipeline (the replacePipelineVoice seam when set); mu is held.
  base::Error setPipelineVoiceLocked(const tts::Voice& voice);

  // --- What the other parts use ---
  // The background prefetch a profile application starts; true when it installed phrases.
  bool prefetchThinkingFillerForProfile(const std::string& profileID, const std::string& gameID,
                                        const std::string& personalityID);
  // The personality's prompt (personalityPromptLookup, else the personality service's).
  std::string personalityPrompt(const std::string& personalityID);
  // That seam when set (tests), else findProfileByIDOrActive.
  std::optional<Profile> fillerProfile(const std::string& id);
  // The variant refresher's fetch: one "/tts/variants" request, fenced before and after by the
  // account, the active profile, its personality, the voice and the output policy.
  base::Result<tts::VariantRefreshResult> fetchBackgroundTTSVariants(
      const base::Context& ctx, std::shared_ptr<gateway::Client> client, const std::string& phrase,
      const std::string& voiceID, const std::string& personalityID, const std::string& locale) override;
  // The test-speech engine of a voice for this preview request.
  base::Result<std::shared_ptr<engine::TTSEngine>> getPreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID) override;
  // The voice-settings signature of a voice; empty without a speech assembly.
  std::string currentVoiceSettingsSignature(const std::string& voiceID) override;
  // The host of the spoken fallback (the system voice when a cloud voice fails).
  std::shared_ptr<const FallbackSpeechHost> fallbackSpeechHost();

  // --- The preview locales carried by a context (pure) ---
  static base::Context withPreviewSpeechLocale(const base::Context& ctx, const std::string& tag);
  static base::Context withPreviewResponseLocale(const base::Context& ctx, const std::string& tag);
  static std::string previewSpeechLocaleFromContext(const base::Context* ctx, const std::string& fallback);
  static std::string previewResponseLocaleFromContext(const base::Context* ctx, const std::string& fallback);

 private:
  // --- Thinking fillers (thinking_fillers.cpp) ---
  // The cache of "thinking_fillers.json", made and loaded on first use.
  thinkingFillerCache& getThinkingFillerCache();
  bool thinkingFillerProfileAllowsDynamic(const std::string& profileID, const std::string& gameID,
                                          const std::string& personalityID,
                                          const std::string& promptHash, const std::string& locale);
  bool thinkingFillerProfileStillCurrentLocked(const std::string& profileID, const std::string& gameID,
                                               const std::string& personalityID,
                                               const std::string& promptHash, const std::string& locale);
  bool setGeneratedThinkingFillersIfCurrent(const std::string& profileID, const std::string& gameID,
                                            const std::string& personalityID,
                                            const std::string& promptHash, const std::string& locale,
                                            const std::vector<std::string>& phrases);
  // The response locale of the profile (the active one for an empty ID), else the global one.
  std::string fillerResponseLocale(const std::string& profileID);
  std::shared_ptr<engineAccount> backgroundAccount();
  bool fillerAllowsDynamicLocked(const std::string& profileID, const std::string& gameID,
                                 const std::string& personalityID, const std::string& promptHash,
                                 const std::string& locale);

  // --- Speech variants and the purge of generated entries (speech_variants.cpp) ---
  std::shared_ptr<CommandAccount> purgeAccount();

  // --- Voice list and preview locales (voice_list.cpp) ---
  // Blank: the global response locale; else the tag's catalogue locale, or
  // "unsupported response language %q".
  base::Result<std::string> responseLocaleForPreview(const std::string& language);

  // --- Voice previews (voice_previews.cpp) ---
  struct previewRequestTicket {
    uint64_t request = 0;
    base::Context ctx = base::Context::Background();
    bool allowed = false;
  };
  previewRequestTicket beginPreviewRequest();
  previewRequestTicket beginPreviewRequestWithSession(std::optional<uint64_t> session);
  bool isCurrentPreviewRequest(uint64_t request);
  using previewEngineBuilder =
      std::function<base::Result<std::shared_ptr<engine::TTSEngine>>(const tts::Voice&)>;
  base::Result<std::shared_ptr<engine::TTSEngine>> getPreviewEngineWithBuilderForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& key,
      const previewEngineBuilder& build);
  base::Result<std::shared_ptr<engine::TTSEngine>> getVoicePreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID);
  base::Result<std::shared_ptr<engine::TTSEngine>> getVoicePreviewEngineWithPiperOptionsForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID,
      const tts::PiperSynthesisOptions& options);
  base::Result<std::shared_ptr<engine::TTSEngine>> getPersonalityPreviewEngineForRequest(
      const base::Context& ctx, uint64_t request, const std::string& voiceID, const std::string& token);
  base::Error speakPreviewRequest(const base::Context& ctx, uint64_t request,
                                  const std::shared_ptr<engine::TTSEngine>& engine,
                                  const std::string& text, const std::string& voiceID,
                                  const std::string& locale);
  void applyPreviewEngineSettings(engine::TTSEngine& engine);
  // The profile's effective response locale (blank: the active profile).
  std::string profileResponseLocale(const std::string& profileID);

  // --- Personality tests (personality_test.cpp) ---
  std::string resolveVoiceIDForPersonalityTest(const std::string& voiceID);
  std::string resolveFallbackPersonalityPrompt(const std::string& personalityID, const std::string& gameID);
  std::string personalityTestAccessToken();
  base::Result<gateway::TestResponse> fetchPersonalityTTSText(const base::Context& ctx,
                                                               const gateway::TestRequest& req);

  // --- Speech capture (speech_capture.cpp) ---
  base::Error stopTTSCaptureLocked();  // under ttsCaptureMu

  friend struct VoiceEngineServiceTestPeer;
  ServiceShared& shared_;
  EngineStart& engineStart_;
  ServiceEvents& events_;
  ServiceProfiles& profiles_;
  // The thinking-filler cache, made on first use.
  std::once_flag fillerCacheOnce_;
  std::unique_ptr<thinkingFillerCache> fillerCache_;
};

}  // namespace ombrel::app
