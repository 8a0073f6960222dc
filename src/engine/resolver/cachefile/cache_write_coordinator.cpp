#include "engine/resolver/cachefile/cache_write_coordinator.h"

#include "base/text/trim.h"

#include <utility>


namespace ombrel::resolver {

StarterCacheSummary SummarizeStarterCache(const CacheFile* record,
                                          std::string_view binding_set_id) {
  StarterCacheSummary summary;
  if (record == nullptr) return summary;
  const std::string_view set = base::TrimUnicodeSpace(binding_set_id);
  for (const CacheEntry& entry : record->Entries) {
    if (entry.Source != "starter_generated") continue;
    const std::string_view entry_set = base::TrimUnicodeSpace(entry.BindingSetID);
    if (!entry_set.empty() && entry_set != set) continue;
    ++summary.Count;
    if (!entry.ExpiresAt.IsZero() &&
        (summary.ExpiresAt.IsZero() || entry.ExpiresAt < summary.ExpiresAt)) {
      summary.ExpiresAt = entry.ExpiresAt;
    }
  }
  return summary;
}

const base::Error& CachePersistenceClosed() {
  static const base::Error err = base::Error::New("cache persistence is closed");
  return err;
}

const base::Error& CachePersistencePending() {
  static const base::Error err = base::Error::New("cache persistence is pending");
  return err;
}

CacheWriteCoordinator::CacheWriteCoordinator(std::shared_ptr<CacheStore> store)
    : store_(std::move(store)) {}

CacheWriteCoordinator::~CacheWriteCoordinator() = default;

CacheWriteCoordinator::cacheWriteScopeState& CacheWriteCoordinator::scopeState(
    const CacheOwnerScope& scope) {
  std::lock_guard lock(mu_);
  auto& slot = state_[scope.mapKey()];
  if (!slot) slot = std::make_unique<cacheWriteScopeState>();
  return *slot;
}

CacheWriteCoordinator::heldRecord CacheWriteCoordinator::held(cacheWriteScopeState& state) {
  std::lock_guard lock(state.heldMu);
  return {state.latest, state.revision};
}

void CacheWriteCoordinator::replaceLocked(cacheWriteScopeState& state, std::shared_ptr<const CacheFile> record,
                                          uint64_t bump) {
  std::shared_ptr<const CacheFile> old;  // freed after the short lock, not under it
  std::lock_guard lock(state.heldMu);
  old = std::exchange(state.latest, std::move(record));
  state.revision += bump;
}

base::Error CacheWriteCoordinator::ensureLoadedLocked(const CacheOwnerScope& scope,
                                                      cacheWriteScopeState& state) {
  if (state.latest) return {};
  if (!store_) {
    replaceLocked(state, std::make_shared<const CacheFile>(), 0);
    return {};
  }
  auto loaded = store_->Load(scope);
  if (!loaded) return loaded.error();
  replaceLocked(state, std::make_shared<const CacheFile>(std::move(*loaded)), 0);
  return {};
}

bool CacheWriteCoordinator::closed() {
  std::shared_lock lifecycle(lifecycleMu_);
  return closed_;
}

uint64_t CacheWriteCoordinator::Stage(const CacheOwnerScope& scope, const CacheFile& record) {
  if (closed() || !scope.valid()) return 0;
  return Stage(scope, std::make_shared<const CacheFile>(record));
}

uint64_t CacheWriteCoordinator::Stage(const CacheOwnerScope& scope, std::shared_ptr<const CacheFile> record) {
  std::shared_lock lifecycle(lifecycleMu_);
  if (closed_ || !scope.valid() || !record) return 0;
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);
  replaceLocked(state, std::move(record), 1);
  state.dirty = true;
  return state.revision;
}

CacheWriteCoordinator::StageResult CacheWriteCoordinator::stageIfRevision(
    const CacheOwnerScope& scope, const CacheFile& record, uint64_t expected) {
  if (closed() || !scope.valid()) return {};
  return stageIfRevision(scope, std::make_shared<const CacheFile>(record), expected);
}

CacheWriteCoordinator::StageResult CacheWriteCoordinator::stageIfRevision(
    const CacheOwnerScope& scope, std::shared_ptr<const CacheFile> record, uint64_t expected) {
  std::shared_lock lifecycle(lifecycleMu_);
  if (closed_ || !scope.valid() || !record) return {};
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);
  if (state.revision != expected) return {state.revision, false, false, nullptr};
  // A load that prepared the record without changing it has nothing to write: saving the
  // same content again would encode and seal the whole file on every activation.
  const bool replaced = !state.latest || !(*state.latest == *record);
  replaceLocked(state, replaced ? std::move(record) : state.latest, 1);
  if (replaced) state.dirty = true;
  return {state.revision, true, replaced, state.latest};
}

CacheWriteCoordinator::StageResult CacheWriteCoordinator::stagePreparedIfRevision(
    const CacheOwnerScope& scope, const PreparationLoad& load, std::shared_ptr<const CacheFile> record,
    bool changed) {
  std::shared_lock lifecycle(lifecycleMu_);
  if (closed_ || !scope.valid() || !record) return {};
  cacheWriteScopeState& state = scopeState(scope);
  if (!changed && load.held) {
    // The held record prepared to itself: nothing to stage, so the load need not wait for the
    // owner's lock (a save of the same record may hold it for a second).
    std::lock_guard lock(state.heldMu);
    if (state.revision == load.revision && state.latest == load.held) {
      return {state.revision, true, false, state.latest};
    }
  }
  std::lock_guard lock(state.mu);
  if (state.revision != load.revision) return {state.revision, false, false, nullptr};
  // Every replacement of a held record moves the revision on, so at the same revision a record
  // held now is the one the preparation started from, or one read meanwhile by someone else.
  bool replaced = changed;
  if (!replaced && state.latest && !load.held) replaced = !(*state.latest == *record);
  replaceLocked(state, replaced || !state.latest ? std::move(record) : state.latest, 1);
  if (replaced) state.dirty = true;
  return {state.revision, true, replaced, state.latest};
}

bool CacheWriteCoordinator::withLatestAtRevision(const CacheOwnerScope& scope, uint64_t revision,
                                                 const std::function<void(CacheFile)>& fn) {
  if (!fn || !scope.valid()) return false;
  cacheWriteScopeState& state = scopeState(scope);
  return whileAtRevision(scope, revision, [&] { fn(*state.latest); });
}

bool CacheWriteCoordinator::whileAtRevision(const CacheOwnerScope& scope, uint64_t revision,
                                            const std::function<void()>& fn) {
  if (!fn || !scope.valid()) return false;
  cacheWriteScopeState& state = scopeState(scope);
  // The short lock alone: every change waits for fn, while a save under way does not hold fn.
  std::lock_guard lock(state.heldMu);
  if (state.revision != revision || !state.latest) return false;
  fn();
  return true;
}

CacheWriteCoordinator::FlushResult CacheWriteCoordinator::flush(const CacheOwnerScope& scope) {
  if (!scope.valid()) return {0, CacheOwnerScopeRequired()};
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);
  if (!state.dirty || !state.latest) return {state.revision, {}};
  if (!store_) {
    state.dirty = false;
    return {state.revision, {}};
  }
  if (base::Error err = store_->Save(scope, *state.latest)) return {state.revision, std::move(err)};
  state.dirty = false;
  return {state.revision, {}};
}

CacheWriteCoordinator::SharedLoadResult CacheWriteCoordinator::loadSharedWithRevision(
    const CacheOwnerScope& scope) {
  if (!scope.valid()) return {nullptr, 0, CacheOwnerScopeRequired()};
  cacheWriteScopeState& state = scopeState(scope);
  if (heldRecord h = held(state); h.latest) return {std::move(h.latest), h.revision, {}};
  std::lock_guard lock(state.mu);
  if (base::Error err = ensureLoadedLocked(scope, state)) {
    return {nullptr, state.revision, std::move(err)};
  }
  return {state.latest, state.revision, {}};
}

CacheWriteCoordinator::PreparationLoad CacheWriteCoordinator::loadForPreparation(
    const CacheOwnerScope& scope) {
  PreparationLoad out;
  if (!scope.valid()) {
    out.err = CacheOwnerScopeRequired();
    return out;
  }
  cacheWriteScopeState& state = scopeState(scope);
  // A held record needs no store call: an activation does not wait behind the owner's save.
  if (heldRecord h = held(state); h.latest) {
    out.held = std::move(h.latest);
    out.revision = h.revision;
    return out;
  }
  std::lock_guard lock(state.mu);
  out.revision = state.revision;
  if (state.latest) {
    out.held = state.latest;
  } else if (!store_) {
    out.read.emplace();
  } else if (auto loaded = store_->Load(scope)) {
    out.read = std::move(*loaded);
  } else {
    out.err = loaded.error();
  }
  return out;
}

CacheWriteCoordinator::LoadResult CacheWriteCoordinator::loadWithRevision(
    const CacheOwnerScope& scope) {
  SharedLoadResult shared = loadSharedWithRevision(scope);
  if (shared.err) return {{}, shared.revision, std::move(shared.err)};
  return {*shared.record, shared.revision, {}};
}

CacheWriteCoordinator::MutateResult CacheWriteCoordinator::Mutate(
    const CacheOwnerScope& scope, const std::function<base::Error(CacheFile&)>& mutation) {
  if (!scope.valid()) return {std::nullopt, nullptr, CacheOwnerScopeRequired()};
  if (!mutation) return {std::nullopt, nullptr, base::Error::New("cache mutation required")};
  std::shared_lock lifecycle(lifecycleMu_);
  if (closed_) return {std::nullopt, nullptr, CachePersistenceClosed()};
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);

  CacheFile working;
  if (state.latest) {
    working = *state.latest;
  } else if (store_) {
    // Not held unless the mutation succeeds.
    auto loaded = store_->Load(scope);
    if (!loaded) return {std::nullopt, nullptr, loaded.error()};
    working = std::move(*loaded);
  }
  if (base::Error err = mutation(working)) return {std::nullopt, nullptr, std::move(err)};

  replaceLocked(state, std::make_shared<const CacheFile>(working), 1);
  state.dirty = true;
  if (store_) {
    if (base::Error err = store_->Save(scope, *state.latest)) return {std::move(working), state.latest, std::move(err)};
    state.dirty = false;
  }
  return {std::move(working), state.latest, {}};
}

base::Result<StarterCacheSummary> CacheWriteCoordinator::LoadDurableStarterSummary(
    const CacheOwnerScope& scope, std::string_view binding_set_id) {
  if (!scope.valid()) return base::Fail(CacheOwnerScopeRequired());
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);
  // A summary describes only what is on disk.
  if (state.dirty) return base::Fail(CachePersistencePending());
  TRY(ensureLoadedLocked(scope, state));
  return SummarizeStarterCache(&*state.latest, binding_set_id);
}

void CacheWriteCoordinator::closeMutations() {
  std::unique_lock lifecycle(lifecycleMu_);
  closed_ = true;
}

bool CacheWriteCoordinator::dirty(const CacheOwnerScope& scope) {
  if (!scope.valid()) return false;
  cacheWriteScopeState& state = scopeState(scope);
  std::lock_guard lock(state.mu);
  return state.dirty;
}

uint64_t CacheWriteCoordinator::currentRevision(const CacheOwnerScope& scope) {
  if (!scope.valid()) return 0;
  return held(scopeState(scope)).revision;
}

}  // namespace ombrel::resolver
