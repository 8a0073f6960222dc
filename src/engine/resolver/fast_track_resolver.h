// FastTrackResolver turns a recognised utterance into a command without the cloud: the
// profile's manual commands (exact, then forgiving), sequence triggers, the user's
// corrections and the learned-command cache of one owner (an account and a profile).
//
// Threads: one long-lived persistence task per resolver writes changed cache files 500 ms
// after the last change. Lock order: closeMu, lifecycleMu, mu, persistMu, then the write
// coordinator's own locks; nothing takes mu or persistMu under a coordinator lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "base/errors/error.h"
#include "engine/gateway/learned_rule_store.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/records/resolve_result.h"
#include "engine/interfaces/resolver.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/learned/composite_actions.h"
#include "engine/resolver/corrections/correction_entry.h"
#include "engine/resolver/manual_command.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "engine/resolver/resolver_errors.h"
#include "engine/resolver/sealed/tts_text_cache.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"

namespace ombrel::resolver {

class ProximityScorer;
class ContextHasher;
struct ContextHashInput;

class FastTrackResolver final : public engine::Resolver,
                                public engine::ContextualResolver,
                                public engine::ExactManualResolver,
                                public engine::ManualOnlyResolver,
                                public engine::ManualCommandReadinessResolver,
                                public engine::SpeechLocaleResolver,
                                public engine::resolvePolicySetter,
                                public engine::PrivateCacheSelectionCommitter,
                                public engine::ttsVariantContextSetter,
                                public engine::ttsVariantResolver,
                                public engine::ttsVariantOwnerResolver,
                                public engine::learnedRuleStoreWithTTSContext,
                                public gateway::LearnedRuleStore {
 public:
  struct State;

  // Use NewFastTrackResolver.
  explicit FastTrackResolver(std::unique_ptr<State> state);
  // Closes the resolver if Close was not called.
  ~FastTrackResolver() override;
  FastTrackResolver(const FastTrackResolver&) = delete;
  FastTrackResolver& operator=(const FastTrackResolver&) = delete;

  // Refuses cache changes from now on, stops the persistence task and flushes what is pending
  // for up to 2 s. Fails with "learned cache remains dirty after shutdown flush" when a write
  // is still pending, joined with the speech-text cache's close error. May be called again.
  base::Error Close();

  // --- Loading ---
  void LoadManualProfile(const std::string& profile_id, std::vector<ManualCommand> commands,
                         const std::vector<LearnedCommand>& learned);
  void InvalidateManualCommands();
  void RestoreManualProfile(const std::string& profile_id,
                            const std::vector<ManualCommand>& commands);
  bool ReplaceManualCommandsForProfile(const std::string& profile_id,
                                       const std::vector<ManualCommand>& commands);
  bool InstallManualIndex(const std::shared_ptr<const PreparedManualIndex>& prepared);
  void ClearManualIndex();
  void LoadSequencesForProfile(const std::string& profile_id,
                               const std::vector<SequenceEntry>& entries);
  void LoadCorrectionsForProfile(const std::string& profile_id,
                                 const std::vector<CorrectionEntry>& corrections);
  // Loads and validates one owner's learned cache against the given context. Fails with
  // ErrResolverCacheClosed(), ErrCacheLoadSuperseded() or a wrapped load error; after a
  // failure no learned cache is loaded.
  base::Error LoadCache(const CacheOwnerScope& scope, const ContextHashInput& input,
                        const ContextHasher* hasher);
  // Forgets the loaded learned cache.
  void ClearLoadedCache();
  // Installs a file the caller has already persisted, for the loaded owner only (a missing
  // file counts as empty; a blank context hash, semantic game or scope version keeps the
  // loaded file's). The file is neither cleaned nor written.
  void ReplaceLoadedCache(const CacheOwnerScope& scope, const std::optional<CacheFile>& file);
  // A persisted change of an owner's cache through the write coordinator: the mutation edits
  // the latest file under the resolver's lock and must not call back into the resolver. When
  // only the write failed, the changed file comes back with the error and is retried later.
  struct MutateCacheResult {
    std::optional<CacheFile> file;
    base::Error err;
  };
  MutateCacheResult MutateCache(const CacheOwnerScope& scope,
                                const std::function<base::Error(CacheFile&)>& mutation);
  // The owner's current cache as the write coordinator holds it.
  base::Result<CacheFile> ReadCache(const CacheOwnerScope& scope);
  // The coordinator's summary of the starter entries on disk.
  base::Result<StarterCacheSummary> ReadDurableStarterSummary(const CacheOwnerScope& scope,
                                                              const std::string& profile_id);
  // The write coordinator (shared with the cache rebuilder).
  std::shared_ptr<CacheWriteCoordinator> CacheWrites() const;

  // The resolver's context for one owner, as a cache rebuild captures it: active only while
  // exactly that owner's cache is loaded. The input carries the current policy IDs.
  struct OwnerContext {
    bool active = false;
    std::shared_ptr<const ContextHashInput> input;
    std::string speechLocale;
    std::string responseLocale;
    TTSVariantContext tts;
  };
  OwnerContext CaptureOwnerContext(const CacheOwnerScope& scope);

  // The action's current composite in the loaded owner's context (ok only for that owner).
  CurrentComposite CurrentCompositeForAction(const CacheOwnerScope& scope,
                                             const std::string& action_id);
  // The game content correction sync may send for the profile under the input policy: none
  // unless both equal the loaded profile and the current input policy (exact text).
  base::Result<std::optional<gateway::ResolvePolicyRequest>> CorrectionContentContext(
      const std::string& profile_id, const std::string& input_policy_id);

  // --- Learning ---
  // Stores the rule's phrases in the loaded owner's cache (only for that owner's profile)
  // and stages the file for a background write.
  base::Error SaveLearnedRule(const std::string& profile_id, const gateway::NewRule& rule) override;
  // As SaveLearnedRule, and says what the save did: a rule it drops without an error (its
  // phrase names a duration the rule does not carry) comes back with the reason.
  struct LearnedRuleSave {
    bool stored = false;
    std::string dropReason;  // when not stored
  };
  base::Result<LearnedRuleSave> SaveLearnedRuleReporting(const std::string& profile_id,
                                                        const gateway::NewRule& rule);
  // The same, with the speaking context the rule's reply text is stored under.
  base::Error SaveLearnedRuleWithTTSContext(const std::string& profile_id,
                                            const gateway::NewRule& rule,
                                            const std::string& personality_id,
                                            const std::string& game_id,
                                            const std::string& personality_prompt_hash,
                                            const std::string& speech_provider,
                                            const std::string& response_locale) override;

  // --- Resolution (engine interfaces) ---
  engine::ResolveResult Resolve(const std::string& utterance, const std::string& profile_id,
                                const std::string& binding_set_id) override;
  engine::ResolveResult ResolveWithContext(const std::string& utterance,
                                           const std::string& profile_id,
                                           const std::string& binding_set_id,
                                           const engine::ResolveContext& context) override;
  engine::ResolveResult ResolveManualOnly(const std::string& utterance,
                                          const std::string& profile_id,
                                          const std::string& binding_set_id) override;
  engine::ResolveResult ResolveExactManual(const std::string& utterance,
                                           const std::string& profile_id,
                                           const std::string& binding_set_id) override;
  // The test runs under the resolver's read lock and must not call back into it.
  bool HasExecutableManualCommand(
      const std::string& profile_id,
      const std::function<bool(const engine::ResolveResult&)>& accept) override;
  bool CommitSelectedPrivateCacheEntry(const std::string& profile_id,
                                       const std::string& binding_set_id,
                                       const engine::ResolveResult& result) override;

  // --- Locales, resolve policy and speech texts ---
  void SetSpeechLocales(const std::string& speech_locale,
                        const std::string& response_locale) override;
  void SetResolvePolicy(const std::string& input_policy_id, const std::string& output_policy_id,
                        const std::vector<std::string>& producer_policy_ids,
                        const std::vector<std::string>& output_producer_policy_ids) override;
  void SetTTSVariantContext(const std::string& personality_prompt,
                            const std::string& speech_provider,
                            const std::string& response_locale,
                            bool allow_longer_responses) override;
  // The common write of speech texts for an owner: nothing without a speech-text cache;
  // refuses an invalid scope and an empty variant list; a failed write is logged and returned.
  base::Error CacheTTSForScope(const CacheOwnerScope& scope, const std::string& phrase,
                               const TTSVariantContext& context,
                               const std::vector<std::string>& variants);
  void CacheTTS(const std::string& phrase, const std::string& personality_id,
                const std::string& game_id, const std::vector<std::string>& spoken_texts) override;
  void CacheTTSVariantsForContext(
      const std::string& phrase, const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale, const std::string& input_policy_id,
      const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
      const std::vector<std::string>& output_producer_policy_ids,
      const std::vector<std::string>& variants) override;
  std::vector<std::string> CachedTTSVariantsForContext(
      const std::string& phrase, const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider) override;
  int64_t TTSVariantCountForContext(const std::string& phrase, const std::string& personality_id,
                                    const std::string& game_id,
                                    const std::string& personality_prompt_hash,
                                    const std::string& provider) override;
  base::Error CacheTTSVariantsForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale, const std::string& input_policy_id,
      const std::string& output_policy_id, const std::vector<std::string>& producer_policy_ids,
      const std::vector<std::string>& output_producer_policy_ids,
      const std::vector<std::string>& variants) override;
  base::Result<std::vector<std::string>> CachedTTSVariantsForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale) override;
  base::Result<int64_t> TTSVariantCountForOwner(
      const std::string& account_id, const std::string& profile_id, const std::string& phrase,
      const std::string& personality_id, const std::string& game_id,
      const std::string& personality_prompt_hash, const std::string& provider,
      const std::string& response_locale) override;

 private:
  std::unique_ptr<State> s_;
};

struct FastTrackResolverOptions {
  // Time of selections, expiries and the persistence schedule; SystemClock() when null. It
  // must outlive the resolver.
  base::Clock* clock = nullptr;
  // Shutdown flush deadline.
  std::chrono::nanoseconds closeFlushTimeout = std::chrono::seconds(2);
};

// Each component may be absent. The persistence task runs until Close.
std::shared_ptr<FastTrackResolver> NewFastTrackResolver(std::shared_ptr<CacheStore> store,
                                                        std::shared_ptr<ProximityScorer> scorer,
                                                        std::shared_ptr<TTSTextCache> tts_cache,
                                                        FastTrackResolverOptions options = {});

}  // namespace ombrel::resolver
