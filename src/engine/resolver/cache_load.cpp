// Loading one owner's learned cache: read it through the write coordinator, validate it
// against the current context, publish the prepared file only if nobody changed the owner's
// file meanwhile, and install it only if no newer load or clearing has started.
#include <atomic>
#include <span>
#include <stdexcept>

#include "base/heap_release.h"
#include "engine/resolver/cache_entry_cleaning.h"
#include "engine/resolver/content_authority.h"
#include "engine/resolver/context_hash.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/parallel_chunks.h"
#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

constexpr int kLoadAttempts = 8;
// A held record this large is copied only after the free heap is given back.
constexpr size_t kReleaseBeforeCopyEntries = 10000;

}  // namespace

uint64_t FastTrackResolver::State::beginCacheLoad() {
  std::unique_lock lock(mu);
  ++cacheLoadEpoch;
  parkPreparedCacheLocked();
  forgetLoadedCacheLocked();
  return cacheLoadEpoch;
}

bool FastTrackResolver::State::cacheLoadCurrent(uint64_t epoch) {
  std::shared_lock lock(mu);
  return cacheLoadEpoch == epoch;
}

void FastTrackResolver::State::clearCacheLoadIfCurrent(uint64_t epoch) {
  std::unique_lock lock(mu);
  if (cacheLoadEpoch == epoch) forgetLoadedCacheLocked();
}

bool FastTrackResolver::State::prepareLoadedCache(CacheFile& file, const std::string& hash,
                                                  const ContextHashInput& input,
                                                  const base::Time& now,
                                                  std::vector<std::string>* phrases) {
  bool changed = false;
  file.Entries = cleanLoadedCacheEntries(std::move(file.Entries), now, input, &changed, phrases);
  // The revalidations set marks without saying which moved: what they were is kept to tell.
  std::vector<char> was_stale(file.Entries.size());
  for (size_t i = 0; i < file.Entries.size(); ++i) was_stale[i] = file.Entries[i].Stale;
  const bool needed_rebuild = file.NeedsRebuild;
  std::string game(base::TrimUnicodeSpace(input.GameID));
  bool all_stale = false;
  if (file.SemanticScopeVersion == 1 || !file.SemanticGameID.empty()) {
    all_stale = (!file.ContextHash.empty() && file.ContextHash != hash) || file.SemanticGameID != game;
  } else if (!file.ContextHash.empty() && file.ContextHash != legacyContextHash(input)) {
    all_stale = !file.Entries.empty() || file.ContextHash != hash;
  }

  if (all_stale) {
    for (CacheEntry& e : file.Entries) e.Stale = true;
    file.NeedsRebuild = true;
  }
  // Each entry is revalidated in the same order as in one pass over the list (bindings, then
  // composites, then translations), its part of the list on one of several threads.
  std::atomic<bool> bindings_stale{false}, composites_stale{false}, translations_stale{false};
  const size_t n = file.Entries.size();
  ForEachChunk(n, ChunkThreads(n), [&](size_t begin, size_t end) {
    const std::span<CacheEntry> part(file.Entries.data() + begin, end - begin);
    if (!all_stale) {
      // Only a context without a set of available actions carries no binding information; an
      // empty set says that nothing is bound, so every entry that needs a binding goes stale.
      if (input.AvailableActionIDs &&
          revalidateCacheEntriesForActiveBindings(part, input.ActiveSetID, *input.AvailableActionIDs,
                                                  input.CompositeDefinitions)) {
        bindings_stale = true;
      }
      if (revalidateCacheEntriesForComposites(part, input)) composites_stale = true;
    }
    if (revalidateCacheEntriesForTranslations(part, input)) translations_stale = true;
  });
  if (!all_stale) {
    if (input.AvailableActionIDs) file.NeedsRebuild = bindings_stale;
    if (composites_stale) file.NeedsRebuild = true;
  }
  if (translations_stale) file.NeedsRebuild = true;

  for (size_t i = 0; i < file.Entries.size() && !changed; ++i) {
    changed = (was_stale[i] != 0) != file.Entries[i].Stale;
  }
  changed = changed || needed_rebuild != file.NeedsRebuild || file.ContextHash != hash ||
            file.SemanticScopeVersion != 1 || file.SemanticGameID != game;
  file.ContextHash = hash;
  file.SemanticScopeVersion = 1;
  file.SemanticGameID = std::move(game);
  return changed;
}

base::Error FastTrackResolver::LoadCache(const CacheOwnerScope& scope, const ContextHashInput& input,
                                         const ContextHasher* hasher) {
  if (!scope.valid()) return base::Error::New("load cache: valid owner scope required");
  if (!hasher) return base::Error::New("load cache: context hasher required");
  // Our own copy: the caller may change its maps afterwards. The bindings are copied
  // through JSON, which refuses a value that is not JSON; that is reported, not fatal.
  ContextHashInput hash_input = input;
  try {
    hash_input.ContentBindings = cloneContentBindings(input.ContentBindings);
  } catch (const std::logic_error& e) {
    return base::Error::Format("load cache: {}", e.what());
  }

  TRY(s_->beginCacheMutation());
  struct Leave {
    State* s;
    ~Leave() { s->endCacheMutation(); }
  } leave{s_.get()};

  const uint64_t epoch = s_->beginCacheLoad();
  if (s_->ttsCache) {
    if (base::Error err = s_->ttsCache->Load(scope)) {
      s_->clearCacheLoadIfCurrent(epoch);
      return base::Wrap(err, "load private TTS cache");
    }
  }
  const std::string hash = hasher->Compute(hash_input);
  if (const uint64_t revision = s_->reinstallPreparedCache(scope, hash_input, epoch)) {
    if (s_->cacheStore) s_->trackPendingPersistence(scope, revision);
    return {};
  }

  for (int attempt = 0; attempt < kLoadAttempts; ++attempt) {
    if (!s_->cacheLoadCurrent(epoch)) return ErrCacheLoadSuperseded();
    CacheWriteCoordinator::PreparationLoad loaded = s_->cacheWrites->loadForPreparation(scope);
    if (loaded.err) {
      s_->clearCacheLoadIfCurrent(epoch);
      return base::Wrap(loaded.err, "load cache");
    }
    // A file just read is prepared in place; a record the coordinator holds is shared, so it is
    // prepared on a copy. Once staged, one record serves the coordinator and the resolver.
    // The copy of a large held record is made on pages given back first: a switch has just
    // freed the last profile's index and tables, which the allocator would otherwise keep
    // resident beside the copy.
    if (!loaded.read && loaded.held->Entries.size() >= kReleaseBeforeCopyEntries) base::ReleaseFreeHeap();
    CacheFile file = loaded.read ? std::move(*loaded.read) : *loaded.held;
    loaded.read.reset();
    const base::Time prepared_at = base::Time::FromTimePoint(s_->now());
    std::vector<std::string> phrases;  // the entries' canonical phrases, for the index
    bool changed = s_->prepareLoadedCache(file, hash, hash_input, prepared_at, &phrases);
    {
      std::unique_lock lock(s_->mu);
      if (!s_->corrections.empty() &&
          (s_->correctionProfileID.empty() || s_->correctionProfileID == scope.profileID)) {
        const size_t before = file.Entries.size();
        file.Entries = s_->filterCacheEntriesForCorrectionsLocked(std::move(file.Entries), scope);
        changed = changed || file.Entries.size() != before;
      }
    }
    auto prepared = std::make_shared<const CacheFile>(std::move(file));
    std::shared_ptr<const CacheFile> prepared_record = prepared;  // kept to be told apart
    CacheWriteCoordinator::StageResult staged =
        s_->cacheWrites->stagePreparedIfRevision(scope, loaded, std::move(prepared), changed);
    if (!staged.staged) continue;
    const uint64_t revision = staged.revision;

    bool installed = false;
    {
      std::unique_lock lock(s_->mu);
      if (s_->cacheLoadEpoch != epoch) return ErrCacheLoadSuperseded();
      // Still at the staged revision: the coordinator holds what was staged (or the equal record
      // it had), which is installed itself rather than a copy.
      installed = s_->cacheWrites->whileAtRevision(scope, revision, [&] {
        s_->profileID = scope.profileID;
        s_->cacheScope = scope;
        s_->hashInput = hash_input;
        s_->cacheFile = std::move(staged.held);
      });
      // Outside the coordinator's callback: the rebuild may reach the speech-text cache.
      if (installed) {
        const size_t staged_entries = s_->cacheFile->Entries.size();
        // The phrases are this preparation's: of no other record, nor of entries corrections
        // dropped meanwhile.
        const bool own = s_->cacheFile == prepared_record && phrases.size() == staged_entries;
        // A copy the coordinator did not take (it kept its equal record) goes before the index
        // is built: a large one would stand beside the record in force and its index.
        prepared_record.reset();
        if (!own) std::vector<std::string>().swap(phrases);
        s_->rebuildCacheIndexLocked(own ? &phrases : nullptr);
        // Kept for the next load only when the file is exactly the coordinator's record: the
        // preparation changed nothing, nor did corrections that came meanwhile.
        if (!staged.replaced && s_->cacheFile->Entries.size() == staged_entries) {
          s_->stampPreparedCacheLocked(revision, prepared_at);
        }
      }
    }
    if (!installed) continue;
    if (s_->cacheStore) s_->trackPendingPersistence(scope, revision);
    return {};
  }
  s_->clearCacheLoadIfCurrent(epoch);
  return base::Error::New("load cache: concurrent cache mutations prevented a stable snapshot");
}

}  // namespace ombrel::resolver
