// Rebuilding an owner's learned cache: every cached phrase is sent to the gateway again, one
// after another, and each entry the gateway answers with a new rule is replaced by the fresh
// answer in its place, keeping its use count and creation time. A run is bound to the
// authority that started it (the signed-in user's token and a check that the session is still
// the same) and, for the owner whose cache the resolver has loaded, to the resolver's context
// for that owner: when either changes the run stops without writing. Runs of one owner are
// spaced at least five minutes apart.
//
// Each accepted run has two tasks: the processor and an authority watcher (every 10 ms) that
// cancels the run's requests when the authority lapses. The processor joins its watcher when
// the run ends, and the next accepted run (or the destructor) joins ended processors.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/time/time.h"
#include "engine/gateway/client.h"
#include "engine/json/json_fwd.h"
#include "engine/resolver/cachefile/cache_records.h"
#include "engine/resolver/cachefile/cache_write_coordinator.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::resolver {

struct ContextHashInput;
// Equal when everything that decides what a learned entry means is equal.
bool contextHashInputEqual(const ContextHashInput& a, const ContextHashInput& b);

// "cache rebuild authority changed"
const base::Error& ErrCacheRebuildAuthorityChanged();

class RebuildAuthority {
 public:
  using Check = std::function<bool()>;
  using RunIfCurrent = std::function<base::Error(const std::function<base::Error()>&)>;

  RebuildAuthority() = default;
  RebuildAuthority(std::string token, Check still_current, RunIfCurrent run_if_current)
      : accessToken_(std::move(token)),
        stillCurrent_(std::move(still_current)),
        runIfCurrent_(std::move(run_if_current)) {}

  const std::string& accessToken() const { return accessToken_; }
  bool current() const;
  // Runs the mutation only while the authority is current.
  base::Error mutate(const std::function<base::Error()>& mutation) const;

 private:
  std::string accessToken_;
  Check stillCurrent_;
  RunIfCurrent runIfCurrent_;
};

// Refuses a blank token ("cache rebuild access token required") and a missing check ("cache
// rebuild authority check required"). Without a run-if-current function the check guards the
// mutation.
base::Result<RebuildAuthority> NewRebuildAuthority(std::string_view access_token,
                                                   RebuildAuthority::Check still_current,
                                                   RebuildAuthority::RunIfCurrent run_if_current = {});

struct RebuildStatus {
  bool InProgress = false;  // "inProgress"
  std::string ProfileID{};  // "profileId"
  int64_t Total = 0;        // "total": entries of the file when the run loaded it
  int64_t Completed = 0;    // "completed": entries the gateway answered
  base::Time StartedAt{};   // "startedAt"
};
void WriteJson(base::JsonWriter& w, const RebuildStatus& v);

class CacheRebuilder {
 public:
  virtual ~CacheRebuilder() = default;
  // Starts a run and returns at once; failures after that show only in Status.
  virtual base::Error Rebuild(const CacheOwnerScope& scope, const RebuildAuthority& authority) = 0;
  virtual RebuildStatus Status(const CacheOwnerScope& scope) = 0;
};

struct CacheRebuilderOptions {
  // Start times, the spacing of runs and the pauses; SystemClock() when null.
  base::Clock* clock = nullptr;
  std::chrono::nanoseconds spacing = std::chrono::minutes(5);
  std::chrono::nanoseconds watchInterval = std::chrono::milliseconds(10);
  std::chrono::nanoseconds pace = std::chrono::milliseconds(50);
};

class StandardCacheRebuilder final : public CacheRebuilder {
 public:
  // Each may be absent.
  StandardCacheRebuilder(std::shared_ptr<gateway::Client> gateway,
                         std::shared_ptr<FastTrackResolver> resolver,
                         std::shared_ptr<CacheStore> store,
                         std::shared_ptr<CacheWriteCoordinator> writes,
                         CacheRebuilderOptions options = {});
  // Cancels the runs in progress and waits for their tasks.
  ~StandardCacheRebuilder() override;
  StandardCacheRebuilder(const StandardCacheRebuilder&) = delete;
  StandardCacheRebuilder& operator=(const StandardCacheRebuilder&) = delete;

  base::Error Rebuild(const CacheOwnerScope& scope, const RebuildAuthority& authority) override;
  RebuildStatus Status(const CacheOwnerScope& scope) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ombrel::resolver
