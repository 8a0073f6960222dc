#include "engine/tts/cache/variant_refresher.h"

#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::tts {

VariantRefresher::VariantRefresher(std::chrono::nanoseconds interval,
                                   std::chrono::nanoseconds request_delay,
                                   std::shared_ptr<engine::AudioCache> cache,
                                   VariantRefresherDeps deps, base::Clock& clock)
    : interval_(interval),
      request_delay_(request_delay),
      cache_(std::move(cache)),
      deps_(std::move(deps)),
      clock_(clock) {}

VariantRefresher::~VariantRefresher() = default;

void VariantRefresher::Start(const base::Context& ctx) {
  task_ = base::JThread("TTS", [this, ctx] {
    base::Ticker ticker = clock_.NewTicker(interval_);
    while (ticker.C().Receive(ctx)) {
      if (deps_.isIdle() && deps_.isOnline()) refresh(ctx);
    }
  });
}

bool VariantRefresher::MayContinue(const base::Context& ctx) const {
  return !ctx.IsDone() && deps_.isIdle() && deps_.isOnline();
}

bool VariantRefresher::SignatureCurrent(const engine::AudioCacheEntry& e) const {
  return !deps_.isCurrentVoiceSettingsSignature ||
         deps_.isCurrentVoiceSettingsSignature(e.VoiceID, e.VoiceSettingsSignature);
}

void VariantRefresher::refresh(const base::Context& ctx) {
  if (ctx.IsDone() || !cache_) return;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          clock_.WallNow().time_since_epoch())
                          .count();
  for (const engine::AudioCacheEntry& e :
       cache_->GetRecentEntries(kVariantRefreshEntries, now - kVariantRefreshWindowSeconds)) {
    if (!MayContinue(ctx) || !RefreshEntry(ctx, e)) return;
  }
}

bool VariantRefresher::RefreshEntry(const base::Context& ctx, const engine::AudioCacheEntry& e) {
  const std::string text(base::TrimUnicodeSpace(e.Text));
  if (e.VariantIndex >= 1 || text.empty()) return true;
  const std::string locale = speechlang::Locale(e.SpeechLocale);
  if (!SignatureCurrent(e)) return true;
  if (clock_.Sleep(ctx, request_delay_)) return false;
  auto fetched = deps_.fetchVariants(ctx, text, e.VoiceID, e.PersonalityID, locale);
  if (!fetched) {
    if (ctx.IsDone()) return false;
    base::Outf("Refresher: fetch failed for {}: {}", base::Quote(text), fetched.error().Message());
    return true;
  }
  const VariantRefreshResult& r = *fetched;
  if (!r.Response || r.OutputContextID.empty() || !r.WithCurrentAuthority) return true;
  const std::string policy(base::TrimUnicodeSpace(r.Response->OutputPolicyID));
  const std::string producer(base::TrimUnicodeSpace(r.Response->ProducerPolicyID));
  if (policy.empty() || producer.empty()) return true;
  if (!MayContinue(ctx)) return false;

  const std::vector<std::string>& wordings = r.Response->Variants;
  for (size_t j = 0; j < wordings.size(); ++j) {
    const std::string wording(base::TrimUnicodeSpace(wordings[j]));
    if (wording.empty()) continue;
    if (!MayContinue(ctx)) return false;
    if (!SignatureCurrent(e)) continue;
    auto audio = deps_.synthesize(ctx, wording, e.VoiceID, e.VoiceSettingsSignature, locale);
    if (!audio) {
      if (ctx.IsDone()) return false;
      base::Outf("Refresher: synthesis failed for {}: {}", base::Quote(wording),
                 audio.error().Message());
      continue;
    }
    if (audio->empty()) continue;
    if (!MayContinue(ctx)) return false;
    if (!SignatureCurrent(e)) continue;
    const engine::AudioCacheVariant variant{static_cast<int64_t>(j + 1), r.OutputContextID,
                                            r.Response->OutputPolicyID,
                                            r.Response->ProducerPolicyID};
    base::Error stored;
    const bool ran = r.WithCurrentAuthority(r.Response->OutputPolicyID,
                                            r.Response->ProducerPolicyID, [&] {
      stored = cache_->Put(text, e.VoiceID, e.VoiceSettingsSignature, e.PersonalityID, locale,
                           *audio, variant);
    });
    if (ran && stored) base::Outf("Refresher: cache put failed: {}", stored.Message());
  }
  return true;
}

}  // namespace ombrel::tts
