// Stands between everything that reads or changes an owner's learned-command cache and the
// store that keeps it on disk. Per owner it holds the latest record with a revision and a
// dirty mark, so that changes can be staged now and written later, reads always see the
// latest staged version, read-modify-writes apply to the latest version and are saved at
// once, and a load publishes its prepared record only if nobody staged a newer one meanwhile.
//
// Locks: lifecycleMu (read) before mu; mu is released before an owner's lock is taken; an
// owner's lock is held across store calls, so two operations on one owner never overlap while
// different owners proceed in parallel. A caller with a lock of its own takes it before
// calling in, never from inside a callback given to the coordinator.
//
// What an owner holds in memory (its revision and latest record) is also guarded by a short
// lock of its own, taken inside the owner's lock by every change: a read of a held record,
// its revision, or a callback at a revision, needs no store call and so does not wait behind
// a save of a large file. Nothing can change the revision meanwhile, since every change still
// takes the owner's lock first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/resolver/cachefile/cache_records.h"

namespace ombrel::resolver {

// Where one owner's learned cache is kept on disk.
class CacheStore {
 public:
  virtual ~CacheStore() = default;
  // The owner's record; a missing file gives an empty record, not an error.
  virtual base::Result<CacheFile> Load(const CacheOwnerScope& scope) = 0;
  // Writes the record with the current format version in place of its own; the record itself
  // is not changed (it may be the coordinator's shared one).
  virtual base::Error Save(const CacheOwnerScope& scope, const CacheFile& record) = 0;
};

// The starter-generated entries of a cache for one binding set.
struct StarterCacheSummary {
  int64_t Count = 0;
  base::Time ExpiresAt{};  // the earliest expiry; zero when no entry gives one
};

// Counts the "starter_generated" entries that belong to the binding set (an entry without one
// belongs to every set) and finds their earliest expiry. No record counts nothing.
StarterCacheSummary SummarizeStarterCache(const CacheFile* record, std::string_view binding_set_id);

// "cache persistence is closed": Mutate after closeMutations.
const base::Error& CachePersistenceClosed();
// "cache persistence is pending": a starter summary asked for while a change is not on disk.
const base::Error& CachePersistencePending();

class CacheWriteCoordinator {
 public:
  // store may be null: then nothing is read from or written to disk.
  explicit CacheWriteCoordinator(std::shared_ptr<CacheStore> store);
  ~CacheWriteCoordinator();
  CacheWriteCoordinator(const CacheWriteCoordinator&) = delete;
  CacheWriteCoordinator& operator=(const CacheWriteCoordinator&) = delete;

  struct StageResult {
    uint64_t revision = 0;
    bool staged = false;
    bool replaced = false;  // staged, and it differed from the latest record
    // When staged: the owner's latest record, the one given or, when it was equal, the one held
    // before; a caller keeping it shares the coordinator's copy instead of holding another.
    std::shared_ptr<const CacheFile> held;
  };
  struct FlushResult {
    uint64_t revision = 0;  // the owner's revision while the flush held its lock
    base::Error err;
  };
  struct LoadResult {
    CacheFile record;
    uint64_t revision = 0;
    base::Error err;
  };
  // The same without a copy: the record is the coordinator's own, never changed in place.
  struct SharedLoadResult {
    std::shared_ptr<const CacheFile> record;
    uint64_t revision = 0;
    base::Error err;
  };
  // What a load prepares: the owner's held record, or, when none was held, the one the store
  // just gave, not held (the caller owns the only copy and may change it in place; it is held
  // once stagePreparedIfRevision stages it).
  struct PreparationLoad {
    std::shared_ptr<const CacheFile> held;
    std::optional<CacheFile> read;
    uint64_t revision = 0;
    base::Error err;
  };
  struct MutateResult {
    // The new latest record; also set together with err when only the save failed (the
    // change then stays staged and dirty).
    std::optional<CacheFile> record;
    std::shared_ptr<const CacheFile> held;  // the same record as the coordinator holds it
    base::Error err;
  };

  // Makes a copy of record the owner's latest and marks it dirty; returns the new revision,
  // or 0 for an invalid scope or after closeMutations.
  uint64_t Stage(const CacheOwnerScope& scope, const CacheFile& record);
  // Stage without a copy: the record is held as given and must not change afterwards.
  uint64_t Stage(const CacheOwnerScope& scope, std::shared_ptr<const CacheFile> record);
  // Stage, only while the owner's revision is still expected; otherwise returns the current
  // revision, not staged. A record equal to the latest one leaves the dirty mark as it was.
  // {0, false} for an invalid scope or after closeMutations.
  StageResult stageIfRevision(const CacheOwnerScope& scope, const CacheFile& record,
                              uint64_t expected);
  StageResult stageIfRevision(const CacheOwnerScope& scope, std::shared_ptr<const CacheFile> record,
                              uint64_t expected);
  // Stages a load's prepared record while the owner is still at expected. changed says whether
  // the preparation changed what loadForPreparation gave, so the record is not compared with
  // the one it came from: unchanged, the dirty mark stays as it was and a record held then is
  // kept (still held, at the same revision, without waiting for the owner's lock). Only a record read from the store by someone else while this one was prepared (not
  // held when the load began) is compared. The same refusals as stageIfRevision.
  StageResult stagePreparedIfRevision(const CacheOwnerScope& scope, const PreparationLoad& load,
                                      std::shared_ptr<const CacheFile> record, bool changed);
  // Calls fn with a copy of the latest record when the owner is at revision and holds a record,
  // while no change can come in; fn must not call back into the coordinator for that owner.
  // Works after closeMutations too, and does not wait for a store call under way.
  bool withLatestAtRevision(const CacheOwnerScope& scope, uint64_t revision,
                            const std::function<void(CacheFile)>& fn);
  // Calls fn when the owner is still at revision and holds a record, which is then exactly the
  // record staged at that revision: a caller that kept what it staged may use its own copy.
  // The same rules for fn as above.
  bool whileAtRevision(const CacheOwnerScope& scope, uint64_t revision,
                       const std::function<void()>& fn);
  // Writes the latest record when it is dirty; works after closeMutations too. A failed
  // save keeps the owner dirty.
  FlushResult flush(const CacheOwnerScope& scope);
  // A copy of the latest record, loaded from the store first when none is held; loading does
  // not change the revision. A store error leaves nothing held.
  LoadResult loadWithRevision(const CacheOwnerScope& scope);
  SharedLoadResult loadSharedWithRevision(const CacheOwnerScope& scope);
  // The record a load prepares, without a copy either way; loading does not change the
  // revision, and a record read from the store is not held until it is staged (a reader
  // meanwhile reads the store itself). No store gives an empty record.
  PreparationLoad loadForPreparation(const CacheOwnerScope& scope);
  // Applies mutation to a copy of the latest record (loaded first when none is held) and
  // saves the result at once. A failing mutation changes nothing.
  MutateResult Mutate(const CacheOwnerScope& scope,
                      const std::function<base::Error(CacheFile&)>& mutation);
  // SummarizeStarterCache of what is on disk: refused while the owner is dirty.
  base::Result<StarterCacheSummary> LoadDurableStarterSummary(const CacheOwnerScope& scope,
                                                              std::string_view binding_set_id);
  // Waits for running Stage, stageIfRevision and Mutate calls, then refuses new ones for
  // good; flushes and reads keep working so pending changes can still be written.
  void closeMutations();
  // The owner's dirty mark; false for an invalid scope.
  bool dirty(const CacheOwnerScope& scope);
  // The owner's revision; 0 for an invalid scope.
  uint64_t currentRevision(const CacheOwnerScope& scope);

 private:
  struct cacheWriteScopeState {
    std::mutex mu;      // everything done for the owner, store calls included
    std::mutex heldMu;  // revision and latest: changed under both locks, read under either
    uint64_t revision = 0;
    bool dirty = false;  // guarded by mu
    // Shared with readers that keep it (the resolver's loaded cache): replaced, never changed.
    std::shared_ptr<const CacheFile> latest;
  };
  struct heldRecord {
    std::shared_ptr<const CacheFile> latest;
    uint64_t revision = 0;
  };

  // The owner's state, created on first touch and never removed.
  cacheWriteScopeState& scopeState(const CacheOwnerScope& scope);
  // Holds a record for the owner, loading it when none is held. Owner lock held.
  base::Error ensureLoadedLocked(const CacheOwnerScope& scope, cacheWriteScopeState& state);
  // What the owner holds, without waiting for a store call. Owner lock not needed.
  static heldRecord held(cacheWriteScopeState& state);
  // Makes record the owner's latest, the revision moved on by bump. Owner lock held.
  static void replaceLocked(cacheWriteScopeState& state, std::shared_ptr<const CacheFile> record, uint64_t bump);
  bool closed();

  const std::shared_ptr<CacheStore> store_;
  std::shared_mutex lifecycleMu_;
  bool closed_ = false;  // guarded by lifecycleMu_
  std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<cacheWriteScopeState>> state_;  // guarded by mu_
};

}  // namespace ombrel::resolver
