// Background persistence of changed cache files: changes are staged with the write
// coordinator at once and written by one long-lived task 500 ms after the last change,
// retried every 500 ms while a write fails, and flushed within a deadline at close.
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "engine/resolver/fast_track_resolver_state.h"

namespace ombrel::resolver {
namespace {

constexpr auto kPersistDebounce = std::chrono::milliseconds(500);
constexpr auto kCloseFlushPause = std::chrono::milliseconds(50);

}  // namespace

void FastTrackResolver::State::startPersistence() {
  persist = std::make_shared<PersistenceState>();
  persistTask = base::Thread("Resolver", [this] { persistLoop(); });
}

void FastTrackResolver::State::scheduleFlush(std::chrono::nanoseconds delay) {
  std::weak_ptr<PersistenceState> weak = persist;
  std::lock_guard lock(persist->loopMu);
  if (persist->stop) return;
  // Every change restarts the wait, so a burst of changes is written once. The generation
  // makes a timer that was already firing when it was replaced do nothing.
  uint64_t generation = ++persist->timerGeneration;
  persist->timer.Stop();
  persist->timer = clock->AfterFunc(delay, [weak, generation] {
    std::shared_ptr<PersistenceState> p = weak.lock();
    if (!p) return;
    std::lock_guard lock(p->loopMu);
    if (p->stop || p->timerGeneration != generation) return;
    p->flushDue = true;
    p->loopCv.notify_all();
  });
}

void FastTrackResolver::State::persistLoop() {
  while (true) {
    std::unique_lock lock(persist->loopMu);
    persist->loopCv.wait(lock, [&] { return persist->flushDue || persist->stop; });
    if (persist->stop) {
      lock.unlock();
      flushPendingUntilDeadline();
      return;
    }
    persist->flushDue = false;
    lock.unlock();
    flushPendingOnce();
    if (hasPendingPersistence()) scheduleFlush(kPersistDebounce);  // retry a failed write
  }
}

void FastTrackResolver::State::stopPersistence() {
  {
    std::lock_guard lock(persist->persistMu);
    persist->persistClosed = true;
  }
  {
    std::lock_guard lock(persist->loopMu);
    persist->stop = true;
    persist->timer.Stop();
    persist->loopCv.notify_all();
  }
  if (persistTask.joinable()) persistTask.join();
}

void FastTrackResolver::State::queuePersist(const CacheOwnerScope& scope,
                                           std::shared_ptr<const CacheFile> file) {
  if (!scope.valid() || !cacheWrites) return;
  selectedLearnedHits.clear();
  trackPendingPersistence(scope, cacheWrites->Stage(scope, std::move(file)));
}

void FastTrackResolver::State::trackPendingPersistence(const CacheOwnerScope& scope,
                                                       uint64_t revision) {
  if (!scope.valid() || revision == 0) return;
  {
    std::lock_guard lock(persist->persistMu);
    if (persist->persistClosed) return;
    persist->persistPending.insert_or_assign(scope.mapKey(), persistRequest{scope, revision});
  }
  scheduleFlush(kPersistDebounce);
}

bool FastTrackResolver::State::hasPendingPersistence() {
  std::lock_guard lock(persist->persistMu);
  return !persist->persistPending.empty();
}

void FastTrackResolver::State::flushPendingOnce() {
  std::vector<persistRequest> requests;
  {
    std::lock_guard lock(persist->persistMu);
    for (const auto& [key, request] : persist->persistPending) requests.push_back(request);
  }
  for (const persistRequest& request : requests) {
    uint64_t written = request.revision;
    if (cacheWrites) {
      CacheWriteCoordinator::FlushResult r = cacheWrites->flush(request.scope);
      if (r.err) {
        base::Outf("[Resolver] cache persist error: {}\n", r.err);
        continue;
      }
      written = r.revision;
    }
    std::lock_guard lock(persist->persistMu);
    auto it = persist->persistPending.find(request.scope.mapKey());
    if (it == persist->persistPending.end() || written < it->second.revision) continue;
    // A change staged while the write ran keeps the owner pending.
    if (cacheWrites && cacheWrites->dirty(request.scope)) continue;
    persist->persistPending.erase(it);
  }
}

void FastTrackResolver::State::flushPendingUntilDeadline() {
  const base::MonoTime deadline = clock->Now() + closeFlushTimeout;
  while (hasPendingPersistence() && clock->Now() < deadline) {
    flushPendingOnce();
    if (hasPendingPersistence()) {
      (void)clock->Sleep(base::Context::Background(), kCloseFlushPause);
    }
  }
}

}  // namespace ombrel::resolver
