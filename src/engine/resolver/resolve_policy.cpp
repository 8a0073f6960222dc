// Locales, the resolve policy and the speech-text operations of the resolver. The policy is
// the fence of everything private: learned entries and speech texts are used only under the
// policy they were produced under.
#include "base/errors/log.h"
#include "base/text/trim.h"
#include "engine/resolver/learned/cache_locale.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {
namespace {

std::set<std::string, std::less<>> ProducerSet(const std::vector<std::string>& ids) {
  std::set<std::string, std::less<>> out;
  for (const std::string& id : ids) {
    std::string_view t = base::TrimUnicodeSpace(id);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

std::string OrDefault(const std::string& value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

base::Error PutVariants(TTSTextCache& cache, const CacheOwnerScope& scope, const std::string& phrase,
                        const TTSVariantContext& context, const std::vector<std::string>& variants) {
  base::Error err = cache.Put(scope, phrase, context, variants);
  if (err) base::Logf("resolver: private TTS cache update remains pending: {}", err);
  return err;
}

}  // namespace

TTSVariantContext FastTrackResolver::State::defaultTTSContextLocked() const {
  TTSVariantContext c;
  c.PersonalityID = hashInput.PersonalityID;
  c.GameID = hashInput.GameID;
  c.PersonalityPromptHash = ttsPromptHash;
  c.Provider = ttsProvider;
  c.ResponseLocale = responseLocale;
  c.InputPolicyID = inputPolicyID;
  c.OutputPolicyID = outputPolicyID;
  c.ProducerAuthorityID = ttsProducerAuthorityID;
  return c;
}

void FastTrackResolver::SetSpeechLocales(const std::string& speech_locale,
                                         const std::string& response_locale) {
  std::string speech = cacheSpeechLocale(speech_locale);
  std::string response = cacheLocaleWithFallback(response_locale, speech);
  std::unique_lock lock(s_->mu);
  if (speech == s_->speechLocale && response == s_->responseLocale) return;
  s_->speechLocale = std::move(speech);
  s_->responseLocale = std::move(response);
  s_->selectedLearnedHits.clear();
}

void FastTrackResolver::SetResolvePolicy(const std::string& input_policy_id,
                                         const std::string& output_policy_id,
                                         const std::vector<std::string>& producer_policy_ids,
                                         const std::vector<std::string>& output_producer_policy_ids) {
  std::string membership = ttsProducerMembershipHash(producer_policy_ids, output_producer_policy_ids);
  std::set<std::string, std::less<>> producers = ProducerSet(producer_policy_ids);
  std::string input(base::TrimUnicodeSpace(input_policy_id)), output(base::TrimUnicodeSpace(output_policy_id));
  std::unique_lock lock(s_->mu);
  if (input == s_->inputPolicyID && output == s_->outputPolicyID &&
      membership == s_->ttsProducerAuthorityID && producers == s_->producerPolicyIDs) {
    return;
  }
  s_->inputPolicyID = std::move(input);
  s_->outputPolicyID = std::move(output);
  s_->producerPolicyIDs = std::move(producers);
  s_->ttsProducerAuthorityID = std::move(membership);
  // The fence is applied at every use, so the index needs no rebuild.
  s_->selectedLearnedHits.clear();
}

void FastTrackResolver::SetTTSVariantContext(const std::string& personality_prompt,
                                             const std::string& speech_provider,
                                             const std::string& response_locale,
                                             bool allow_longer_responses) {
  std::string hash =
      ttsVariantContextPromptHash(personality_prompt, response_locale, allow_longer_responses);
  std::unique_lock lock(s_->mu);
  s_->ttsPromptHash = std::move(hash);
  s_->ttsProvider = normalizeTTSProvider(speech_provider);
  s_->responseLocale = cacheSpeechLocale(response_locale);
  s_->selectedLearnedHits.clear();
}

void FastTrackResolver::CacheTTS(const std::string& phrase, const std::string& personality_id,
                                 const std::string& game_id,
                                 const std::vector<std::string>& spoken_texts) {
  if (!s_->ttsCache || spoken_texts.empty()) return;
  TTSVariantContext context;
  CacheOwnerScope scope;
  {
    std::shared_lock lock(s_->mu);
    context.PersonalityID = OrDefault(personality_id, s_->hashInput.PersonalityID);
    context.GameID = OrDefault(game_id, s_->hashInput.GameID);
    context.ResponseLocale = s_->responseLocale;
    context.InputPolicyID = s_->inputPolicyID;
    context.OutputPolicyID = s_->outputPolicyID;
    context.ProducerAuthorityID = s_->ttsProducerAuthorityID;
    scope = s_->cacheScope;
  }
  if (!scope.valid()) return;
  (void)PutVariants(*s_->ttsCache, scope, phrase, context, spoken_texts);
}

base::Error FastTrackResolver::CacheTTSForScope(const CacheOwnerScope& scope,
                                                const std::string& phrase,
                                                const TTSVariantContext& context,
                                                const std::vector<std::string>& variants) {
  if (!s_->ttsCache) return {};
  if (!scope.valid()) return base::Error::New("valid private TTS cache owner scope required");
  if (variants.empty()) return base::Error::New("private TTS cache variants required");
  return PutVariants(*s_->ttsCache, scope, phrase, context, variants);
}

namespace {

TTSVariantContext WriterContext(const std::string& personality_id, const std::string& game_id,
                                const std::string& prompt_hash, const std::string& provider,
                                const std::string& response_locale,
                                const std::string& input_policy_id,
                                const std::string& output_policy_id,
                                const std::vector<std::string>& producers,
                                const std::vector<std::string>& output_producers) {
  return TTSVariantContext{personality_id,  game_id,          prompt_hash,
                           provider,        response_locale,  input_policy_id,
                           output_policy_id, ttsProducerMembershipHash(producers, output_producers)};
}

}  // namespace

void FastTrackResolver::CacheTTSVariantsForContext(
    const std::string& phrase, const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale, const std::string& input_policy_id,
    const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants) {
  if (!s_->ttsCache || variants.empty()) return;
  CacheOwnerScope scope;
  {
    std::shared_lock lock(s_->mu);
    scope = s_->cacheScope;
  }
  (void)CacheTTSForScope(scope, phrase,
                         WriterContext(personality_id, game_id, personality_prompt_hash, provider,
                                       response_locale, input_policy_id, output_policy_id,
                                       producer_policy_ids, output_producer_policy_ids),
                         variants);
}

std::vector<std::string> FastTrackResolver::CachedTTSVariantsForContext(
    const std::string& phrase, const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider) {
  if (!s_->ttsCache) return {};
  TTSVariantContext context;
  CacheOwnerScope scope;
  {
    std::shared_lock lock(s_->mu);
    context = {personality_id,      game_id,           personality_prompt_hash,
               provider,            s_->responseLocale, s_->inputPolicyID,
               s_->outputPolicyID,  s_->ttsProducerAuthorityID};
    scope = s_->cacheScope;
  }
  if (!scope.valid()) return {};
  return s_->ttsCache->GetAll(scope, phrase, context);
}

int64_t FastTrackResolver::TTSVariantCountForContext(const std::string& phrase,
                                                     const std::string& personality_id,
                                                     const std::string& game_id,
                                                     const std::string& personality_prompt_hash,
                                                     const std::string& provider) {
  if (!s_->ttsCache) return 0;
  TTSVariantContext context;
  CacheOwnerScope scope;
  {
    std::shared_lock lock(s_->mu);
    context = {personality_id,      game_id,           personality_prompt_hash,
               provider,            s_->responseLocale, s_->inputPolicyID,
               s_->outputPolicyID,  s_->ttsProducerAuthorityID};
    scope = s_->cacheScope;
  }
  if (!scope.valid()) return 0;
  return s_->ttsCache->VariantCount(scope, phrase, context);
}

base::Error FastTrackResolver::CacheTTSVariantsForOwner(
    const std::string& account_id, const std::string& profile_id, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale, const std::string& input_policy_id,
    const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants) {
  CacheOwnerScope scope = TRY(NewCacheOwnerScope(account_id, profile_id));
  return CacheTTSForScope(scope, phrase,
                          WriterContext(personality_id, game_id, personality_prompt_hash, provider,
                                        response_locale, input_policy_id, output_policy_id,
                                        producer_policy_ids, output_producer_policy_ids),
                          variants);
}

base::Result<std::vector<std::string>> FastTrackResolver::CachedTTSVariantsForOwner(
    const std::string& account_id, const std::string& profile_id, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale) {
  if (!s_->ttsCache) return std::vector<std::string>{};
  CacheOwnerScope scope = TRY(NewCacheOwnerScope(account_id, profile_id));
  TTSVariantContext context;
  {
    std::shared_lock lock(s_->mu);
    context = {personality_id,      game_id,         personality_prompt_hash,
               provider,            response_locale, s_->inputPolicyID,
               s_->outputPolicyID,  s_->ttsProducerAuthorityID};
  }
  return s_->ttsCache->GetAll(scope, phrase, context);
}

base::Result<int64_t> FastTrackResolver::TTSVariantCountForOwner(
    const std::string& account_id, const std::string& profile_id, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale) {
  if (!s_->ttsCache) return int64_t{0};
  CacheOwnerScope scope = TRY(NewCacheOwnerScope(account_id, profile_id));
  TTSVariantContext context;
  {
    std::shared_lock lock(s_->mu);
    context = {personality_id,      game_id,         personality_prompt_hash,
               provider,            response_locale, s_->inputPolicyID,
               s_->outputPolicyID,  s_->ttsProducerAuthorityID};
  }
  return s_->ttsCache->VariantCount(scope, phrase, context);
}

}  // namespace ombrel::resolver
