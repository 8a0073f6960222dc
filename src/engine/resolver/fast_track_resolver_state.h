// Internal to the resolver: its state and the steps the operations are made of. The step
// names follow the resolver's design notes; a step ending in "Locked" expects the caller to
// hold mu (for writing when it changes anything).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/time/clock.h"
#include "base/crypto/sha256.h"
#include "engine/gateway/records/records.h"
#include "engine/records/resolve_result.h"
#include "engine/resolver/learned/cache_exact_index.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/learned/composite_actions.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/corrections/correction_entry.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/learned/keyword_candidate_index.h"
#include "engine/resolver/manual_command.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/resolver/sealed/tts_text_cache.h"
#include "engine/resolver/writer_preferring_mutex.h"

namespace ombrel::resolver {

// A learned hit the pipeline may still commit, as it was when it was selected.
struct selectedLearnedHit {
  CacheOwnerScope scope;
  uint64_t cacheLoadEpoch = 0;
  base::WallTime createdAt{};
  // The entry as selected; its fingerprint is worked out only when the hit is committed, as
  // most selections never are.
  CacheEntry entry;
  std::string lookupKey;
  std::string action;
  std::string actionType;
  std::string bindingSetID;
  std::string speechLocale;
  std::string entrySource;
  std::string entryID;
  std::string promotionState;
  std::string actionSchemaFingerprint;
  std::string translationFingerprint;
  std::string bindingScopeFingerprint;
  std::string resolutionSource;
  std::string cacheSource;
};

// What a load's preparation of an owner's cache read besides the file, kept when preparing
// the file it installed again would change nothing (prepared_cache.cpp). While
// all of it still holds, cleaning and indexing the same file again would give the same file
// and index, so a later load of the owner may put the prepared ones back.
struct preparedCacheStamp {
  CacheOwnerScope scope;
  uint64_t revision = 0;         // the coordinator's revision, at which it holds exactly the file
  uint64_t indexGeneration = 0;  // cacheIndexGeneration once the file's index was built
  base::Time validUntil{};       // the first expiry of an entry after the preparation; zero: none
  // The corrections the load filtered the entries by, when it did.
  bool correctionsApplied = false;
  std::unordered_map<std::string, CorrectionEntry> corrections;
};

// A prepared cache put aside when its owner's was forgotten, with its index.
struct parkedPreparedCache {
  preparedCacheStamp stamp;
  ContextHashInput input;
  std::shared_ptr<const CacheFile> file;
  CacheExactIndex index;
  std::vector<size_t> entries;
  KeywordFormLists keywordForms;
  KeywordCandidateIndex keywordIndex;
  std::vector<base::SharedText> entryKeys;
  std::vector<bool> entryListed;
};

struct persistRequest {
  CacheOwnerScope scope;
  uint64_t revision = 0;
};

// The persistence task's state; shared with its timers, which may outlive the resolver.
struct PersistenceState {
  std::mutex persistMu;  // guards persistPending and persistClosed
  std::map<std::string, persistRequest> persistPending;
  bool persistClosed = false;

  // The task's wake-ups: a due flush (the debounce timer fired) or the stop request.
  std::mutex loopMu;
  std::condition_variable loopCv;
  bool flushDue = false;
  bool stop = false;
  uint64_t timerGeneration = 0;
  base::Timer timer;
};

struct FastTrackResolver::State {
  base::Clock* clock = nullptr;

  // Held for reading by every resolve and cache change; for writing only by Close, whose wait
  // holds back new readers.
  WriterPreferringMutex lifecycleMu;
  bool cacheClosing = false;

  std::shared_mutex mu;
  std::vector<ManualCommand> manualCommands;
  std::string manualProfileID;
  std::shared_ptr<const manualMatchIndex> manualMatcher;
  bool manualIndexReady = false;
  bool manualScopeInvalidated = false;
  bool forgivingManualCommandsEnabled = true;
  // Manual-phrase forms of the installed commands, made once per install so that the exact
  // stage is a lookup: form -> position of the enabled command with that phrase, and with
  // that form among its first ten distinct aliases; kAmbiguousManualForm when two commands
  // share it. One number a form, not a list: a large profile has a hundred thousand.
  static constexpr size_t kAmbiguousManualForm = static_cast<size_t>(-1);
  using ManualForms = std::unordered_map<std::string, size_t>;
  ManualForms manualPhraseForms;
  ManualForms manualAliasForms;
  // A profile's manual list with its forms, as installed; the digest of what the forms are made
  // of (manualFormsDigest), when known.
  struct manualTables {
    std::string profileID;
    std::vector<ManualCommand> commands;
    ManualForms phrases, aliases;
    std::optional<base::Sha256Digest> digest;
  };
  std::optional<base::Sha256Digest> manualFormsDigest;  // of the installed list
  // The forms the last switch of profile replaced, kept for a switch back (the list itself is
  // not: it comes again with the switch): the forms of a hundred thousand commands take longer
  // to make than to hash the commands.
  std::optional<manualTables> parkedManual;
  std::vector<SequenceEntry> sequences;
  std::vector<std::string> sequenceForms;  // manual-phrase form of each trigger
  std::string sequenceProfileID;
  // Correction key (canonical phrase, NUL, "input-policy:", policy ID) to correction.
  std::unordered_map<std::string, CorrectionEntry> corrections;
  std::string correctionProfileID;
  std::shared_ptr<CacheStore> cacheStore;
  std::shared_ptr<CacheWriteCoordinator> cacheWrites;
  std::shared_ptr<ProximityScorer> scorer;
  std::shared_ptr<TTSTextCache> ttsCache;
  std::string ttsPromptHash;
  std::string ttsProvider;
  std::string speechLocale;
  std::string responseLocale;
  std::string inputPolicyID;
  std::string outputPolicyID;
  std::set<std::string, std::less<>> producerPolicyIDs;
  std::string ttsProducerAuthorityID;
  // The loaded cache: the index maps a lookup key to a position in cacheFile->Entries, and
  // cacheEntries lists the indexed positions in file order (the candidates of every scan).
  // Positions stay valid while entries are appended or replaced in place; anything that
  // removes entries rebuilds both.
  CacheExactIndex cacheIndex;
  std::vector<size_t> cacheEntries;
  // The trimmed, lower-cased keywords of each indexed entry (by position), as the proximity
  // scorer compares them, and the indexed entries by their first two different keywords. An
  // entry one of whose keywords is not among the utterance's words scores 0, so the proximity
  // scan only visits entries whose first two keywords are both among those words (one entry's
  // pair is rarely another's). Rebuilt with the index.
  KeywordFormLists cacheKeywordForms;
  // An entry's first two different forms -> ranks (places in cacheEntries), so candidates are
  // visited in list order.
  KeywordCandidateIndex cacheKeywordIndex;
  // The lookup key of each entry of the loaded file, by position; made with the index, whose
  // keys share their blocks.
  std::vector<base::SharedText> cacheEntryKeys;
  // By position: the entry is in cacheEntries, so that a hit's selection needs no scan of the
  // list. Rebuilt with the keyword index.
  std::vector<bool> cacheEntryListed;
  // Trimmed entry ID -> how many listed entries carry it; worked out on the first starter hit
  // after the list last changed (only a starter hit asks).
  std::optional<std::unordered_map<std::string, size_t>> cacheListedEntryIDs;
  // The write coordinator's record itself whenever the two agree (after a load, a mutation or
  // a staged change), so a large cache is held once; a change makes a new record.
  std::shared_ptr<const CacheFile> cacheFile;
  // Moves on whenever the loaded file or its index changes after a load built them.
  uint64_t cacheIndexGeneration = 0;
  // Set by a load whose file is a fixed point of its preparation; the cache it loaded is put aside rather
  // than dropped when it is forgotten unchanged. Two are kept, the older first: switching
  // between two profiles puts one aside as it takes the other back.
  std::optional<preparedCacheStamp> preparedStamp;
  std::vector<parkedPreparedCache> parkedCaches;
  std::string profileID;
  CacheOwnerScope cacheScope;
  ContextHashInput hashInput;
  uint64_t cacheLoadEpoch = 0;
  std::map<uint64_t, selectedLearnedHit> selectedLearnedHits;
  // Every held selection is at least as old as those after it (the clock did not go back
  // between them), so the oldest is the first: pruning and dropping need no scan.
  bool selectedLearnedHitsInOrder = true;

  std::shared_ptr<PersistenceState> persist;
  std::thread persistTask;
  std::once_flag closeOnce;
  std::mutex closeMu;
  std::chrono::nanoseconds closeFlushTimeout = std::chrono::seconds(2);

  base::WallTime now() const { return clock->WallNow(); }

  // --- Construction, gate and loading (fast_track_resolver.cpp, cache_load.cpp) ---
  base::Error beginCacheMutation();
  void endCacheMutation();
  void installManualCommandsLocked(std::vector<ManualCommand> commands);
  // Puts tables in force, the forms of the ones replaced parked (or, switching to no profile,
  // dropped with any parked); what is no longer kept is left in dropped, to be freed after the
  // lock.
  void installManualTablesLocked(manualTables tables, std::vector<manualTables>& dropped);
  uint64_t beginCacheLoad();
  bool cacheLoadCurrent(uint64_t epoch);
  void clearCacheLoadIfCurrent(uint64_t epoch);
  void forgetLoadedCacheLocked();
  // Cleans, revalidates and stamps a loaded file in place; returns whether anything changed.
  // With phrases, leaves there the canonical phrase of each entry kept (for the index). With
  // settled, says whether preparing the result again in the same context would change nothing.
  bool prepareLoadedCache(CacheFile& file, const std::string& hash, const ContextHashInput& input,
                          const base::Time& now, std::vector<base::SharedText>* phrases = nullptr,
                          bool* settled = nullptr);

  // --- Prepared caches kept for the next load (prepared_cache.cpp) ---
  // After a load installed file at revision, prepared at prepared_at and filtered by the
  // corrections given (none: not filtered): stamps it as a preparation's fixed point.
  void stampPreparedCacheLocked(uint64_t revision, const base::Time& prepared_at,
                                std::optional<std::unordered_map<std::string, CorrectionEntry>> filtered_by);
  // Called as the loaded cache is forgotten: puts it aside when it is still as loaded.
  void parkPreparedCacheLocked();
  // Puts the parked cache back for scope when the context, the corrections, the time and the
  // coordinator's revision are all still those of its preparation, and returns that revision;
  // 0 otherwise (the parked cache is then dropped if it was the owner's).
  uint64_t reinstallPreparedCache(const CacheOwnerScope& scope, const ContextHashInput& input,
                              uint64_t epoch);
  bool correctionsApplyToLocked(const CacheOwnerScope& scope) const;

  // --- Resolution order (resolve_order.cpp) ---
  engine::ResolveResult resolveLocked(const std::string& utterance, const std::string& profile_id,
                                      const std::string& binding_set_id,
                                      const engine::ResolveContext* context);
  std::pair<bool, engine::ResolveResult> resolveManualCommand(const std::string& phrase);
  std::pair<bool, engine::ResolveResult> resolveSequence(const std::string& phrase);
  std::pair<bool, engine::ResolveResult> resolveCorrection(const std::string& phrase);
  std::vector<CacheEntry> filterCacheEntriesForCorrectionsLocked(std::vector<CacheEntry> entries,
                                                                 const CacheOwnerScope& scope);
  // By position: the entries a correction overrides; and the loaded file without them, as a new
  // record when any goes (true then). Each dropped entry's private speech is deleted.
  std::vector<bool> correctedCacheEntriesLocked(const std::vector<CacheEntry>& entries) const;
  void forgetCorrectedSpeechLocked(const CacheEntry& e, const CacheOwnerScope& scope);
  bool filterLoadedCacheForCorrectionsLocked();
  void decorateCompositeResult(engine::ResolveResult& result) const;

  // --- Learned-cache matching (learned_match.cpp) ---
  // manual: commandtext::ManualPhrase(utterance).
  std::pair<bool, engine::ResolveResult> resolveCached(
      const std::string& utterance, const std::string& canonical, const std::string& manual,
      const std::string& binding_set,
      const engine::PreviousActionContext* previous,
      const std::map<std::string, std::string>* policies);
  std::optional<engine::PreviousActionContext> validPreviousActionContext(
      const engine::PreviousActionContext* previous, const std::string& binding_set) const;
  bool shouldBypassSameActionCache(const CacheEntry& entry,
                                   const engine::PreviousActionContext* previous,
                                   const std::map<std::string, std::string>* policies) const;
  std::pair<bool, engine::ResolveResult> cacheResult(const CacheEntry& entry,
                                                     const std::string& source,
                                                     const std::string& cache_source,
                                                     double confidence);
  std::string cachedTTSText(const std::string& phrase);

  // --- Index and lookups (cache_index.cpp) ---
  std::string resolveActiveBindingSetID(const std::string& requested) const;
  const CacheEntry* lookupCacheEntry(const std::string& canonical, const std::string& binding_set);
  const CacheEntry* lookupContextualCacheEntry(const std::string& canonical,
                                               const std::string& binding_set,
                                               const std::string& previous_action,
                                               const std::string& previous_phrase);
  const CacheEntry* lookupContextualCacheEntryInSet(const std::string& canonical,
                                                    const std::string& set,
                                                    const std::string& previous_action,
                                                    const std::string& previous_canonical);
  const CacheEntry* usableIndexed(const std::string& key);
  bool cacheEntryMatchesTranslationFingerprint(const CacheEntry& entry) const;
  bool cacheEntryMatchesPolicy(const CacheEntry& entry) const;
  bool cacheEntryMatchesResolverLocales(const CacheEntry& entry) const;
  // phrases, when given, are the canonical phrases of cacheFile's entries in order (the
  // cleaning's): taken (and emptied) rather than made again; ignored when they cannot be those.
  void rebuildCacheIndexLocked(std::vector<base::SharedText>* phrases = nullptr);
  void rebuildKeywordIndexLocked();
  // The entry (of the loaded file) is in cacheEntries.
  bool cacheEntryListedLocked(const CacheEntry& entry) const;
  // Listed entries whose trimmed entry ID is id.
  size_t listedEntriesWithIDLocked(std::string_view id);
  // Index upkeep for one entry of the loaded file after it was added or replaced.
  void setCacheEntryIndexLocked(const std::string& key, size_t position);

  // --- Learned-rule saving (learned_rule_save.cpp) ---
  // A rule the save drops without an error sets *dropped (when given) to the reason.
  base::Error saveLearnedRule(const std::string& profile_id, const gateway::NewRule& rule,
                              const TTSVariantContext* caller_context,
                              std::string* dropped = nullptr);

  // --- Selections (learned_selection.cpp) ---
  std::optional<engine::PrivateCacheSelection> selectedLearnedHitTokenLocked(
      const CacheEntry& entry, const std::string& resolution_source,
      const std::string& cache_source);
  void pruneSelectedLearnedHitsLocked(base::WallTime t);
  void dropOldestSelectedLearnedHitLocked();
  bool selectedLearnedHitStillCurrentLocked(const std::string& profile_id,
                                            const std::string& binding_set,
                                            const selectedLearnedHit& snapshot,
                                            const engine::ResolveResult& result) const;
  bool commitSelectedPrivateCacheEntry(const std::string& profile_id,
                                       const std::string& binding_set,
                                       const engine::ResolveResult& result);

  // --- Persistence (cache_persistence.cpp) ---
  void startPersistence();
  // Stages the loaded file as it is held.
  void queuePersist(const CacheOwnerScope& scope, std::shared_ptr<const CacheFile> file);
  void trackPendingPersistence(const CacheOwnerScope& scope, uint64_t revision);
  void persistLoop();
  void flushPendingOnce();
  void flushPendingUntilDeadline();
  bool hasPendingPersistence();
  void scheduleFlush(std::chrono::nanoseconds delay);
  void stopPersistence();

  // --- Speech texts and policy (resolve_policy.cpp) ---
  TTSVariantContext defaultTTSContextLocked() const;
};

// The manual-phrase forms of a command's aliases that exact matching uses: the first ten
// distinct ones of at most 160 code points, other than the phrase's own form.
std::vector<std::string> exactAliasForms(const ManualCommand& command);
bool manualCommandHasExactAlias(const std::string& phrase, const ManualCommand& command);

// Process-wide source of selection tokens; the first token is 1.
uint64_t NextPrivateCacheSelectionSequence();

}  // namespace ombrel::resolver
