#include "engine/interfaces/capabilities.h"

#include <utility>

namespace ombrel::engine {
namespace {

template <typename Cap, typename T>
std::shared_ptr<Cap> As(const std::shared_ptr<T>& component) {
  return std::dynamic_pointer_cast<Cap>(component);
}

}  // namespace

std::optional<std::map<std::string, std::string>> SttDiagnosticsOf(
    const std::shared_ptr<STTEngine>& stt) {
  auto p = As<sttDiagnosticsProvider>(stt);
  if (!p) return std::nullopt;
  auto d = p->Diagnostics();
  if (d.empty()) return std::nullopt;
  return d;
}

const base::Error& STTSwapUnsupported() {
  static const base::Error e = base::Error::New("pipeline STT does not support processor switching");
  return e;
}

base::Error SwapSTTEngine(const std::shared_ptr<STTEngine>& current, std::shared_ptr<STTEngine> next) {
  auto swapper = As<sttSwapper>(current);
  if (!swapper) {
    if (next) (void)next->Close();
    return STTSwapUnsupported();
  }
  return swapper->Swap(std::move(next));
}

std::optional<PTTDebugInfo> PTTDebugInfoOf(const std::shared_ptr<PTTProvider>& ptt) {
  auto p = As<PTTDebugProvider>(ptt);
  if (!p) return std::nullopt;
  return p->DebugInfo();
}

ResolveResult ResolveWithContextOrPlain(const std::shared_ptr<Resolver>& resolver,
                                        const std::string& utterance, const std::string& profile_id,
                                        const std::string& binding_set_id,
                                        const ResolveContext& context) {
  if (!resolver) return {};
  if (auto c = As<ContextualResolver>(resolver)) {
    return c->ResolveWithContext(utterance, profile_id, binding_set_id, context);
  }
  return resolver->Resolve(utterance, profile_id, binding_set_id);
}

ResolveResult ResolveExactManualOrNone(const std::shared_ptr<Resolver>& resolver,
                                       const std::string& utterance, const std::string& profile_id,
                                       const std::string& binding_set_id) {
  auto r = As<ExactManualResolver>(resolver);
  if (!r) return {};
  return r->ResolveExactManual(utterance, profile_id, binding_set_id);
}

ResolveResult ResolveManualOnlyOrNone(const std::shared_ptr<Resolver>& resolver,
                                      const std::string& utterance, const std::string& profile_id,
                                      const std::string& binding_set_id) {
  auto r = As<ManualOnlyResolver>(resolver);
  if (!r) return {};
  return r->ResolveManualOnly(utterance, profile_id, binding_set_id);
}

bool HasExecutableManualCommandOf(const std::shared_ptr<Resolver>& resolver,
                                  const std::string& profile_id,
                                  const std::function<bool(const ResolveResult&)>& executable) {
  auto r = As<ManualCommandReadinessResolver>(resolver);
  if (!r) return false;
  return r->HasExecutableManualCommand(profile_id, executable);
}

bool TrySetSpeechLocales(const std::shared_ptr<Resolver>& resolver,
                         const std::string& speech_locale, const std::string& response_locale) {
  auto r = As<SpeechLocaleResolver>(resolver);
  if (!r) return false;
  r->SetSpeechLocales(speech_locale, response_locale);
  return true;
}

bool TrySetTTSVariantContext(const std::shared_ptr<Resolver>& resolver,
                             const std::string& personality_prompt,
                             const std::string& speech_provider,
                             const std::string& response_locale, bool allow_longer_responses) {
  auto r = As<ttsVariantContextSetter>(resolver);
  if (!r) return false;
  r->SetTTSVariantContext(personality_prompt, speech_provider, response_locale,
                          allow_longer_responses);
  return true;
}

bool TrySetResolvePolicy(const std::shared_ptr<Resolver>& resolver,
                         const std::string& input_policy_id, const std::string& output_policy_id,
                         const std::vector<std::string>& producer_policy_ids,
                         const std::vector<std::string>& output_producer_policy_ids) {
  auto r = As<resolvePolicySetter>(resolver);
  if (!r) return false;
  r->SetResolvePolicy(input_policy_id, output_policy_id, producer_policy_ids,
                      output_producer_policy_ids);
  return true;
}

bool TryCommitSelectedPrivateCacheEntry(const std::shared_ptr<Resolver>& resolver,
                                        const std::string& profile_id,
                                        const std::string& binding_set_id,
                                        const ResolveResult& result) {
  auto r = As<PrivateCacheSelectionCommitter>(resolver);
  if (!r) return false;
  return r->CommitSelectedPrivateCacheEntry(profile_id, binding_set_id, result);
}

std::vector<std::string> CachedTTSVariantsForContextOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider) {
  auto r = As<ttsVariantResolver>(resolver);
  if (!r) return {};
  return r->CachedTTSVariantsForContext(phrase, personality_id, game_id, personality_prompt_hash,
                                        provider);
}

int64_t TTSVariantCountForContextOf(const std::shared_ptr<Resolver>& resolver,
                                    const std::string& phrase, const std::string& personality_id,
                                    const std::string& game_id,
                                    const std::string& personality_prompt_hash,
                                    const std::string& provider) {
  auto r = As<ttsVariantResolver>(resolver);
  if (!r) return 0;
  return r->TTSVariantCountForContext(phrase, personality_id, game_id, personality_prompt_hash,
                                      provider);
}

bool TryCacheTTSVariantsForContext(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale, const std::string& input_policy_id,
    const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants) {
  auto r = As<ttsVariantResolver>(resolver);
  if (!r) return false;
  r->CacheTTSVariantsForContext(phrase, personality_id, game_id, personality_prompt_hash, provider,
                                response_locale, input_policy_id, output_policy_id,
                                producer_policy_ids, output_producer_policy_ids, variants);
  return true;
}

const base::Error& PrivateTTSCacheOwnerUnavailable() {
  static const base::Error e = base::Error::New("profile-scoped private TTS cache owner unavailable");
  return e;
}

base::Result<std::vector<std::string>> CachedTTSVariantsForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale) {
  auto r = As<ttsVariantOwnerResolver>(resolver);
  if (!r) return base::Fail(PrivateTTSCacheOwnerUnavailable());
  return r->CachedTTSVariantsForOwner(account_id, profile_id, phrase, personality_id, game_id,
                                      personality_prompt_hash, provider, response_locale);
}

base::Result<int64_t> TTSVariantCountForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale) {
  auto r = As<ttsVariantOwnerResolver>(resolver);
  if (!r) return base::Fail(PrivateTTSCacheOwnerUnavailable());
  return r->TTSVariantCountForOwner(account_id, profile_id, phrase, personality_id, game_id,
                                    personality_prompt_hash, provider, response_locale);
}

base::Error CacheTTSVariantsForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale,
    const std::string& input_policy_id, const std::string& output_policy_id,
    const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants) {
  auto r = As<ttsVariantOwnerResolver>(resolver);
  if (!r) return PrivateTTSCacheOwnerUnavailable();
  return r->CacheTTSVariantsForOwner(account_id, profile_id, phrase, personality_id, game_id,
                                     personality_prompt_hash, provider, response_locale,
                                     input_policy_id, output_policy_id, producer_policy_ids,
                                     output_producer_policy_ids, variants);
}

base::Error SaveLearnedRuleOf(const std::shared_ptr<gateway::LearnedRuleStore>& store,
                              const std::string& profile_id, const gateway::NewRule& rule,
                              const std::string& personality_id, const std::string& game_id,
                              const std::string& personality_prompt_hash,
                              const std::string& speech_provider,
                              const std::string& response_locale) {
  if (!store) return {};
  if (auto s = As<learnedRuleStoreWithTTSContext>(store)) {
    return s->SaveLearnedRuleWithTTSContext(profile_id, rule, personality_id, game_id,
                                            personality_prompt_hash, speech_provider,
                                            response_locale);
  }
  return store->SaveLearnedRule(profile_id, rule);
}

std::optional<std::string> RequestAccessTokenOf(const std::shared_ptr<gateway::Client>& client) {
  auto p = As<gatewayRequestAccessTokenProvider>(client);
  if (!p) return std::nullopt;
  return p->RequestAccessToken();
}

std::shared_ptr<resolveEnrichmentGateway> ResolveEnrichmentGatewayOf(
    const std::shared_ptr<gateway::Client>& client) {
  return As<resolveEnrichmentGateway>(client);
}

std::shared_ptr<ttsVariantGateway> TTSVariantGatewayOf(const std::shared_ptr<gateway::Client>& client) {
  return As<ttsVariantGateway>(client);
}

KeyComboAdmission KeyComboAdmissionOf(const std::shared_ptr<InputInjector>& injector) {
  if (!injector) return [](const std::vector<std::string>&) { return false; };
  if (auto p = As<KeyComboAdmissionProvider>(injector)) {
    if (auto admit = p->KeyComboAdmissionSnapshot()) return admit;
    // A provider without a policy blocks nothing.
  }
  return [](const std::vector<std::string>&) { return true; };
}

base::Error CheckKeyComboOf(InputInjector& injector, const std::vector<std::string>& keys) {
  if (auto* policy = dynamic_cast<KeyComboPolicy*>(&injector)) return policy->CheckKeyCombo(keys);
  return {};
}

bool VJoyButtonAvailableOf(const std::shared_ptr<VJoyController>& vjoy, uint64_t device,
                           uint64_t button) {
  auto r = As<VJoyButtonReadiness>(vjoy);
  if (!r) return false;
  return r->ButtonAvailable(device, button);
}

bool TryUpdateActionLogResponseText(const std::shared_ptr<ActionLogger>& logger,
                                    const std::string& entry_id, const std::string& owner_id,
                                    const std::string& response_text) {
  auto u = As<ActionLogResponseUpdater>(logger);
  if (!u) return false;
  u->UpdateResponseText(entry_id, owner_id, response_text);
  return true;
}

bool SniperSelectionActiveOf(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<SniperOverlaySelection>(handler);
  return s && s->SelectionActive();
}

bool SniperConfirmSelectionOf(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<SniperOverlaySelection>(handler);
  return s && s->ConfirmSelection();
}

bool SniperAwaitingPromptOf(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<SniperPromptState>(handler);
  return s && s->AwaitingPrompt();
}

std::string SniperCaptureModeOf(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<SniperPromptState>(handler);
  if (!s) return {};
  return s->CaptureMode();
}

bool TrySniperFinishPromptCapture(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<SniperPromptCapture>(handler);
  if (!s) return false;
  s->FinishPromptCapture();
  return true;
}

bool TryCancelSniper(const std::shared_ptr<SniperHandler>& handler) {
  auto s = As<sniperCanceler>(handler);
  if (!s) return false;
  s->Cancel();
  return true;
}

}  // namespace ombrel::engine
