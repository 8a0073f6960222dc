// The speech-variant refresher of the running engine. One per service: a start runs it over
// the service's one audio cache (never without it), the runtime reset stops it and waits for
// its task, so no refresher of an earlier start lives on.
#include "app/voiceengine/start/engine_start.h"
#include "engine/tts/cache/variant_refresher.h"

namespace ombrel::app {

void EngineStart::startVariantRefresherLocked(std::shared_ptr<gateway::Client> client) {
  stopVariantRefresherLocked();
  if (!audioCache || !shared_.shell.Attached()) return;
  tts::VariantRefresherDeps deps;
  deps.isIdle = [this] { return variantRefresherIdle(); };
  // The refresher knows one gate: it fetches only with a token of a signed-in account.
  deps.isOnline = [this] { return variantRefresherOnline() && variantRefresherAllowed(); };
  // The fenced gateway fetch of this service unless a test replaced it.
  deps.fetchVariants = [this, fetch = backgroundVariantFetch, client](
                           const base::Context& c, const std::string& text, const std::string& voiceID,
                           const std::string& personalityID,
                           const std::string& locale) -> base::Result<tts::VariantRefreshResult> {
    if (!fetch) return speech_->fetchBackgroundTTSVariants(c, client, text, voiceID, personalityID, locale);
    return fetch(client, c, text, voiceID, personalityID, locale);
  };
  deps.isCurrentVoiceSettingsSignature = [this](const std::string& voiceID, const std::string& signature) {
    return isCurrentVoiceSettingsSignature(voiceID, signature);
  };
  deps.synthesize = [this](const base::Context& c, const std::string& text, const std::string& voiceID,
                           const std::string& signature, const std::string& locale) {
    return synthesizeVariant(c, text, voiceID, signature, locale);
  };
  base::CancelableContext run = base::WithCancel(base::Context::Background());
  variantRefresher = std::make_unique<tts::VariantRefresher>(tts::kVariantRefreshInterval, tts::kVariantRequestDelay,
                                                             audioCache, std::move(deps));
  variantRefresher->Start(run.ctx);
  variantRefresherCancel = run.cancel;
}

void EngineStart::stopVariantRefresherLocked() {
  if (variantRefresherCancel) variantRefresherCancel();
  variantRefresherCancel = nullptr;
  variantRefresher.reset();  // joins its task
}

}  // namespace ombrel::app
