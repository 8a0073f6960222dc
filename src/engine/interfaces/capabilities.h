// The pipeline's tests for optional capabilities, each with its fixed fallback. Every helper
// asks the component as handed in, at each call: a component may be swapped at any time, so
// no answer is cached. An empty component slot takes the fallback as well.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/interfaces/app_services.h"
#include "engine/gateway/client.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/interfaces/resolver.h"
#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/vision.h"

namespace ombrel::engine {

// Recogniser diagnostics; none without the capability, and none for an empty map.
std::optional<std::map<std::string, std::string>> SttDiagnosticsOf(
    const std::shared_ptr<STTEngine>& stt);

// "pipeline STT does not support processor switching"
const base::Error& STTSwapUnsupported();
// Swaps next in behind current. Without the swap capability next is closed (nobody else owns
// it) and the swap fails with STTSwapUnsupported().
base::Error SwapSTTEngine(const std::shared_ptr<STTEngine>& current, std::shared_ptr<STTEngine> next);

// Push-to-talk telemetry fields; none without the capability.
std::optional<PTTDebugInfo> PTTDebugInfoOf(const std::shared_ptr<PTTProvider>& ptt);

// Local resolution: with the previous-action context when the resolver takes it, else plain
// Resolve. No resolver: no match.
ResolveResult ResolveWithContextOrPlain(const std::shared_ptr<Resolver>& resolver,
                                        const std::string& utterance, const std::string& profile_id,
                                        const std::string& binding_set_id,
                                        const ResolveContext& context);
// No match without the capability.
ResolveResult ResolveExactManualOrNone(const std::shared_ptr<Resolver>& resolver,
                                       const std::string& utterance, const std::string& profile_id,
                                       const std::string& binding_set_id);
ResolveResult ResolveManualOnlyOrNone(const std::shared_ptr<Resolver>& resolver,
                                      const std::string& utterance, const std::string& profile_id,
                                      const std::string& binding_set_id);

// False without the capability (HasExecutableBindings then rests on the profile's bindings).
bool HasExecutableManualCommandOf(const std::shared_ptr<Resolver>& resolver,
                                  const std::string& profile_id,
                                  const std::function<bool(const ResolveResult&)>& executable);

// The resolver is told only when it offers the capability; the result says whether it was.
bool TrySetSpeechLocales(const std::shared_ptr<Resolver>& resolver,
                         const std::string& speech_locale, const std::string& response_locale);
bool TrySetTTSVariantContext(const std::shared_ptr<Resolver>& resolver,
                             const std::string& personality_prompt,
                             const std::string& speech_provider,
                             const std::string& response_locale, bool allow_longer_responses);
bool TrySetResolvePolicy(const std::shared_ptr<Resolver>& resolver,
                         const std::string& input_policy_id, const std::string& output_policy_id,
                         const std::vector<std::string>& producer_policy_ids,
                         const std::vector<std::string>& output_producer_policy_ids);
// False (nothing committed) without the capability.
bool TryCommitSelectedPrivateCacheEntry(const std::shared_ptr<Resolver>& resolver,
                                        const std::string& profile_id,
                                        const std::string& binding_set_id,
                                        const ResolveResult& result);

// Cached spoken-reply variants. Without the capability there are none and nothing is stored.
std::vector<std::string> CachedTTSVariantsForContextOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider);
int64_t TTSVariantCountForContextOf(const std::shared_ptr<Resolver>& resolver,
                                    const std::string& phrase, const std::string& personality_id,
                                    const std::string& game_id,
                                    const std::string& personality_prompt_hash,
                                    const std::string& provider);
bool TryCacheTTSVariantsForContext(
    const std::shared_ptr<Resolver>& resolver, const std::string& phrase,
    const std::string& personality_id, const std::string& game_id,
    const std::string& personality_prompt_hash, const std::string& provider,
    const std::string& response_locale, const std::string& input_policy_id,
    const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants);

// "profile-scoped private TTS cache owner unavailable": owner-scoped variant reads and writes
// fail with it when the resolver lacks the capability.
const base::Error& PrivateTTSCacheOwnerUnavailable();
base::Result<std::vector<std::string>> CachedTTSVariantsForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale);
base::Result<int64_t> TTSVariantCountForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale);
base::Error CacheTTSVariantsForOwnerOf(
    const std::shared_ptr<Resolver>& resolver, const std::string& account_id,
    const std::string& profile_id, const std::string& phrase, const std::string& personality_id,
    const std::string& game_id, const std::string& personality_prompt_hash,
    const std::string& provider, const std::string& response_locale,
    const std::string& input_policy_id, const std::string& output_policy_id,
    const std::vector<std::string>& producer_policy_ids,
    const std::vector<std::string>& output_producer_policy_ids,
    const std::vector<std::string>& variants);

// Saves with the speech context when the store takes it, else with the plain SaveLearnedRule.
// No store: nothing to do.
base::Error SaveLearnedRuleOf(const std::shared_ptr<gateway::LearnedRuleStore>& store,
                              const std::string& profile_id, const gateway::NewRule& rule,
                              const std::string& personality_id, const std::string& game_id,
                              const std::string& personality_prompt_hash,
                              const std::string& speech_provider,
                              const std::string& response_locale);

// The token to pin into a command's resolve authority; none (no token pinned) without the
// capability.
std::optional<std::string> RequestAccessTokenOf(const std::shared_ptr<gateway::Client>& client);
// The enrichment and variant gateways; empty means the background job is skipped.
std::shared_ptr<resolveEnrichmentGateway> ResolveEnrichmentGatewayOf(
    const std::shared_ptr<gateway::Client>& client);
std::shared_ptr<ttsVariantGateway> TTSVariantGatewayOf(const std::shared_ptr<gateway::Client>& client);

// The injector's blocked-keybind policy. With an injector but without the capability every
// key combination is admitted; with no injector none is.
KeyComboAdmission KeyComboAdmissionOf(const std::shared_ptr<InputInjector>& injector);
// The refusal the injector's keybind policy gives the whole combination; none without one.
base::Error CheckKeyComboOf(InputInjector& injector, const std::vector<std::string>& keys);
// Literal vJoy buttons never count as executable without the capability.
bool VJoyButtonAvailableOf(const std::shared_ptr<VJoyController>& vjoy, uint64_t device,
                           uint64_t button);

// The spoken reply is added to the entry only when the logger offers it; false otherwise.
bool TryUpdateActionLogResponseText(const std::shared_ptr<ActionLogger>& logger,
                                    const std::string& entry_id, const std::string& owner_id,
                                    const std::string& response_text);

// Focus-capture gestures: without the capability the handler answers false (empty for the
// capture mode) and nothing is finished or cancelled.
bool SniperSelectionActiveOf(const std::shared_ptr<SniperHandler>& handler);
bool SniperConfirmSelectionOf(const std::shared_ptr<SniperHandler>& handler);
bool SniperAwaitingPromptOf(const std::shared_ptr<SniperHandler>& handler);
std::string SniperCaptureModeOf(const std::shared_ptr<SniperHandler>& handler);
bool TrySniperFinishPromptCapture(const std::shared_ptr<SniperHandler>& handler);
bool TryCancelSniper(const std::shared_ptr<SniperHandler>& handler);

}  // namespace ombrel::engine
