// The speech-variant refresher of the running engine. One per service: a start runs it over
// the service's one audio cache (never without it), the runtime reset stops it and waits for
// its task, so no refresher of an earlier start lives on.
#include "app/voiceengine/speech_assembly.h"
#include "app/voiceengine/voice_engine_service.h"
#include "engine/tts/variant_refresher.h"
#include "engine/tts/voice_catalogue.h"

namespace ombrel::app {

void VoiceEngineService::startVariantRefresherLocked(std::shared_ptr<gateway::Client> client) {
  stopVariantRefresherLocked();
  if (!audioCache || !ctx.load()) return;
  std::shared_ptr<SpeechAssembly> assembly = speechAssembly;
  std::shared_ptr<gateway::TokenProvider> tokens = gatewayTokens;
  tts::VariantRefresherDeps deps;
  deps.isIdle = [this] {
    std::shared_ptr<engine::Pipeline> running = currentPublishedPipeline();
    return !running || running->GetState().State == engine::EngineState::kIdle;
  };
  deps.isOnline = [tokens] { return tokens && !tokens->AccessToken().empty(); };
  // The fenced gateway fetch of this service unless a test replaced it.
  deps.fetchVariants = [this, fetch = backgroundVariantFetch, client](const base::Context& c, const std::string& text,
                                                                      const std::string& voiceID,
                                                                      const std::string& personalityID,
                                                                      const std::string& locale)
      -> base::Result<tts::VariantRefreshResult> {
    if (!fetch) return fetchBackgroundTTSVariants(c, client, text, voiceID, personalityID, locale);
    return fetch(client, c, text, voiceID, personalityID, locale);
  };
  deps.isCurrentVoiceSettingsSignature = [assembly](const std::string& voiceID, const std::string& signature) {
    return assembly && assembly->voiceSettingsSignature(voiceID) == signature;
  };
  deps.synthesize = [assembly](const base::Context& c, const std::string& text, const std::string& voiceID,
                               const std::string& signature,
                               const std::string& locale) -> base::Result<std::vector<uint8_t>> {
    if (base::Error err = c.Err()) return std::unexpected(err);
    auto current = [&] { return assembly && assembly->voiceSettingsSignature(voiceID) == signature; };
    if (!current()) return base::Failf("stale voice settings signature");
    std::optional<tts::Voice> voice = tts::FindVoice(voiceID);
    if (!voice) return base::Failf("voice not found: {}", voiceID);
    std::shared_ptr<engine::TTSEngine> speaker = assembly->createPreviewTTSEngine(*voice);
    if (!speaker) return base::Failf("create preview TTS engine returned nil");
    if (!current()) return base::Failf("stale voice settings signature");
    if (auto* localized = dynamic_cast<engine::ContextLocalizedTTSSynthesizer*>(speaker.get())) {
      return TRY(localized->SynthesizeContextForLocale(c, text, voiceID, locale)).WAV;
    }
    if (auto* plain = dynamic_cast<engine::ContextTTSSynthesizer*>(speaker.get())) {
      return TRY(plain->SynthesizeContext(c, text, voiceID)).WAV;
    }
    return base::Failf("engine does not support cancellable synthesis");
  };
  base::CancelableContext run = base::WithCancel(base::Context::Background());
  variantRefresher = std::make_unique<tts::VariantRefresher>(tts::kVariantRefreshInterval, tts::kVariantRequestDelay,
                                                             audioCache, std::move(deps));
  variantRefresher->Start(run.ctx);
  variantRefresherCancel = run.cancel;
}

void VoiceEngineService::stopVariantRefresherLocked() {
  if (variantRefresherCancel) variantRefresherCancel();
  variantRefresherCancel = nullptr;
  variantRefresher.reset();  // joins its task
}

}  // namespace ombrel::app
