// Loading one owner's learned cache: read it through the write coordinator, validate it
// against the current context, publish the prepared file only if nobody changed the owner's
// file meanwhile, and install it only if no newer load or clearing has started.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <stdexcept>

#include "base/concurrency/heap_release.h"
#include "base/text/trim.h"
#include "base/errors/log.h"
#include "engine/resolver/cachefile/cache_entry_cleaning.h"
#include "engine/resolver/content_authority.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/fast_track_resolver_state.h"
#include "engine/resolver/cachefile/parallel_chunks.h"

namespace ombrel::resolver {
namespace {

constexpr int kLoadAttempts = 8;
// A held record this large is copied only after the free heap is given back.
constexpr size_t kReleaseBeforeCopyEntries = 10000;

// A held record's copy to be prepared in place, its entries copied side by side: a large cache's
// list is tens of megabytes to fault in and a hundred thousand keyword lists to make, which on
// one thread added half again to the preparation of a switch.
CacheFile CopyToPrepare(const CacheFile& held) {
  // Bound one by one, so that a field added to the record cannot be left out of the copy.
  const auto& [version, hash, scope_version, game, needs_rebuild, entries, starter] = held;
  CacheFile file{version, hash, scope_version, game, needs_rebuild, {}, starter};
  const size_t n = entries.size();
  const size_t threads = ChunkThreads(n);
  file.Entries = SizedFaultedSideBySide<CacheEntry>(n, threads);
  ForEachChunk(n, threads, [&](size_t begin, size_t end) {
    std::copy(entries.begin() + static_cast<std::ptrdiff_t>(begin), entries.begin() + static_cast<std::ptrdiff_t>(end),
              file.Entries.begin() + static_cast<std::ptrdiff_t>(begin));
  });
  return file;
}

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
                                                  std::vector<base::SharedText>* phrases, bool* settled) {
  bool changed = false;
  const size_t read_entries = file.Entries.size();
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
  // Not a fixed point: a file marked stale as a whole skipped the bindings' revalidation, which
  // the next preparation runs, finding the file of this context; and an entry dropped may have
  // been the primary an alias group was named after, which the next cleaning names after
  // another.
  if (settled) *settled = !all_stale && file.Entries.size() == read_entries;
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
    const auto began = std::chrono::steady_clock::now();
    CacheWriteCoordinator::PreparationLoad loaded = s_->cacheWrites->loadForPreparation(scope);
    const auto read = std::chrono::steady_clock::now();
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
    CacheFile file = loaded.read ? std::move(*loaded.read) : CopyToPrepare(*loaded.held);
    loaded.read.reset();
    const base::Time prepared_at = base::Time::FromTimePoint(s_->now());
    std::vector<base::SharedText> phrases;  // the entries' canonical phrases, for the index
    bool settled = false;
    bool changed = s_->prepareLoadedCache(file, hash, hash_input, prepared_at, &phrases, &settled);
    std::optional<decltype(State::corrections)> filtered_by;  // the corrections the entries were filtered by
    {
      std::unique_lock lock(s_->mu);
      if (s_->correctionsApplyToLocked(scope)) {
        const size_t before = file.Entries.size();
        file.Entries = s_->filterCacheEntriesForCorrectionsLocked(std::move(file.Entries), scope);
        if (file.Entries.size() != before) {
          changed = true;
          settled = false;  // as for an entry the cleaning dropped
        }
        filtered_by = s_->corrections;
      }
    }
    const auto cleaned = std::chrono::steady_clock::now();
    auto prepared = std::make_shared<const CacheFile>(std::move(file));
    std::shared_ptr<const CacheFile> prepared_record = prepared;  // kept to be told apart
    CacheWriteCoordinator::StageResult staged =
        s_->cacheWrites->stagePreparedIfRevision(scope, loaded, std::move(prepared), changed);
    if (!staged.staged) continue;
    const uint64_t revision = staged.revision;

    bool installed = false;
    size_t entries_loaded = 0;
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
        entries_loaded = staged_entries;
        // The phrases are this preparation's: of no other record, nor of entries corrections
        // dropped meanwhile.
        const bool own_record = s_->cacheFile == prepared_record;
        const bool own = own_record && phrases.size() == staged_entries;
        // Kept for the next load when preparing the file again would give it back: the
        // preparation changed nothing of the coordinator's record, or the record is this
        // preparation's own, of a file already of this context.
        const bool settled_own = settled && own_record;
        // A copy the coordinator did not take (it kept its equal record) goes before the index
        // is built: a large one would stand beside the record in force and its index.
        prepared_record.reset();
        if (!own) std::vector<base::SharedText>().swap(phrases);
        s_->rebuildCacheIndexLocked(own ? &phrases : nullptr);
        if ((!staged.replaced || settled_own) && s_->cacheFile->Entries.size() == staged_entries) {
          s_->stampPreparedCacheLocked(revision, prepared_at, std::move(filtered_by));
        }
      }
    }
    if (!installed) continue;
    if (s_->cacheStore) s_->trackPendingPersistence(scope, revision);
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    const auto indexed = std::chrono::steady_clock::now();
    base::Logf("resolver: learned cache loaded: {} entries in {:.1f} ms (read {:.1f}, preparation {:.1f}, index {:.1f})",
               entries_loaded, ms(began, indexed), ms(began, read), ms(read, cleaned), ms(cleaned, indexed));
    return {};
  }
  s_->clearCacheLoadIfCurrent(epoch);
  return base::Error::New("load cache: concurrent cache mutations prevented a stable snapshot");
}

}  // namespace ombrel::resolver
