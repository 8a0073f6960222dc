// UsageStatisticsService: the one decision on sharing usage statistics, per owner ("guest" or
// an account). It turns the producers (product analytics, anonymous statistics, setup
// diagnostics) on and off, installs the lock-free check they consult before recording, storing
// or sending, keeps an account's choice in step with the product API and the signed-out
// choice and the local stops in the consent file. Bound to the UI: GetState, SetEnabled,
// RecordSetupStatus and the event "ombrel:usage-statistics".
//
// Lock order: mu_, then setup diagnostics' lock, then the producers' locks. The producers only
// call allowed(), which takes no lock. No product-API request runs under mu_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/event_emitter.h"
#include "app/setupdiagnostics/control.h"
#include "app/usagestatistics/account.h"
#include "app/usagestatistics/consent_file.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/time/time.h"

namespace ombrel::app {

class ProductAnalyticsService;

// Anonymous statistics as the gate drives it.
class AnonymousStatisticsProducer {
 public:
  virtual ~AnonymousStatisticsProducer() = default;
  virtual void setUsageAllowed(std::function<bool()> allowed) = 0;
  // "accepted" or "objected"; an error when its files could not be removed.
  virtual base::Error ApplyPreference(const std::string& preference) = 0;
  // "accepted" for the owner of ownerKey: takes up the store on disk when it was kept under
  // "accepted" for that same owner, else starts afresh as ApplyPreference("accepted").
  virtual base::Error resumeAccepted(const std::string& ownerKey) = 0;
  virtual void stopUsageMemory() = 0;
  // Off in memory, the store left on disk as it is: the owner's choice is not known for now.
  virtual void holdUsageMemory() = 0;
  // No batch starts after this; one the collector is answering lands and the store is written.
  virtual void endSending(const base::Context& /*ctx*/) {}
};

struct UsageStatisticsState {
  std::string Owner = "pending";
  std::string Decision = "unset";
  bool Enabled = false;
  bool Ready = false;
  int64_t Epoch = 0;
  int64_t DisclosureVersion = 1;
  bool Prompt = false;
  std::string Warning;

  friend bool operator==(const UsageStatisticsState&, const UsageStatisticsState&) = default;
};

std::string UsageStatisticsStateJson(const UsageStatisticsState& s);

struct usageStatisticsPreference {
  std::string Decision;
  bool Enabled = false;
  int64_t Epoch = 0;
  int64_t DisclosureVersion = 0;
  bool CanImportGuest = false;
  SetupDiagnosticsPreference Setup;
};

// The product API's answer, or "invalid usage statistics preference response".
base::Result<usageStatisticsPreference> parseUsageStatisticsPreference(std::string_view body);

struct UsageStatisticsOptions {
  std::shared_ptr<UsageStatisticsAccount> account;
  ProductAnalyticsService* product = nullptr;
  AnonymousStatisticsProducer* anonymous = nullptr;
  SetupDiagnosticsControl* setup = nullptr;
  std::shared_ptr<EventEmitter> events;
  // Null: the clock's wall time.
  std::function<base::Time()> now;
  // Null: the configuration file writer.
  usageStatisticsWriter writeLocal;
  // Keeps product analytics' choice for the next start ("productAnalytics" and its epoch in the
  // settings); wanted while analytics is on for any owner, since its store names the owner.
  // Called with the gate's lock held. Null: nothing is kept, every start begins afresh.
  std::function<void(bool wanted, uint64_t epoch)> saveProductChoice;
  // The loop's waits, and the time when now is null. Null: the system clock.
  base::Clock* clock = nullptr;
};

class UsageStatisticsService {
 public:
  explicit UsageStatisticsService(UsageStatisticsOptions options);
  ~UsageStatisticsService();
  UsageStatisticsService(const UsageStatisticsService&) = delete;
  UsageStatisticsService& operator=(const UsageStatisticsService&) = delete;

  UsageStatisticsState GetState();
  UsageStatisticsState SetEnabled(const std::string& owner, int64_t epoch, bool enabled);
  void RecordSetupStatus(const std::string& owner, const std::string& stage, const std::string& blocker);

  // Loads the consent file and keeps the state in step every 30 s, in a task of its own.
  void start(const base::Context& ctx, const std::string& anonymousStatistics);
  void shutdown();
  // Lock-free: a grant is in place for the owner of the account service's current snapshot.
  bool allowed();
  // Lock-free: the owner of the account service's current snapshot has declined (or stopped)
  // sharing. False while the gate has not yet settled that snapshot's owner.
  bool declined();
  // Lock-free: the owner of the account service's current snapshot has chosen to share. The
  // decision is held with the snapshot it was made for, so that a reader never sees the choice
  // of the owner before: false from the moment the account service publishes another owner
  // until the gate knows that owner's choice. A reader that goes on to read the session (a
  // token) asks again afterwards.
  bool accepted();
  // Threads of the gate not yet joined (tests).
  size_t taskCount();
  // Threads of the gate still running, its loop included (tests).
  size_t runningTaskCount();
  // Called, with the gate's lock held, whenever accepted() or declined() changes.
  void setDecisionListener(std::function<void()> listener);

 private:
  struct grantRecord {
    std::shared_ptr<const productAnalyticsAuthAuthority> authority;
    base::Time until;  // zero: no expiry
  };
  struct decisionRecord {
    std::shared_ptr<const productAnalyticsAuthAuthority> authority;
    bool accepted = false;
    bool declined = false;
  };

  bool decisionHolds(const std::shared_ptr<const decisionRecord>& d);
  void run(base::Context ctx, std::string anonymousStatistics);
  std::chrono::nanoseconds nextWait();
  void spawn(std::function<void()> fn);
  bool stoppedLocked();
  std::string keyLocked();
  // keepProduct: product analytics keeps its memory and files (a store taken up at start).
  void stopLocked(bool keepProduct = false);
  void cleanupLocked(bool keepProduct = false);
  void holdLocked();
  void endResumeLocked();
  void askAgainLocked();
  std::string ownerOfLocked(const std::shared_ptr<const productAnalyticsAuthAuthority>& a);
  bool resumesProductLocked(const std::shared_ptr<const productAnalyticsAuthAuthority>& a);
  void saveProductChoiceLocked();
  void enableLocked(const std::optional<SetupDiagnosticsPreference>& setup);
  void emitLocked();
  void syncLocked();
  void scheduleRefreshLocked();
  void refresh(std::string owner, uint64_t revision, std::shared_ptr<const productAnalyticsAuthAuthority> authority);
  base::Result<usageStatisticsPreference> request(std::string_view method,
                                                  const std::shared_ptr<const productAnalyticsAuthAuthority>& authority,
                                                  const std::optional<std::string>& body);
  base::Error saveLocked();
  // Reads the consent file and its marker into memory.
  void loadLocked(const std::string& anonymousStatistics);
  void recordStopLocked(const std::string& key);
  base::Time Now() const;

  UsageStatisticsOptions o_;
  std::mutex mu_;
  bool started_ = false;
  bool stopping_ = false;
  std::optional<base::CancelableContext> ctx_;
  usageStatisticsLocal local_;
  std::filesystem::path path_;
  bool loaded_ = false;
  base::Error loadErr_;
  bool fileUnreadable_ = false;
  bool markerUnreadable_ = false;
  std::set<std::string> unsaved_;
  UsageStatisticsState state_;
  UsageStatisticsState lastEmitted_;
  std::shared_ptr<const productAnalyticsAuthAuthority> authority_;
  bool haveAuthority_ = false;
  uint64_t revision_ = 0;
  bool refreshing_ = false;
  base::Time nextRefresh_;
  std::atomic<std::shared_ptr<const grantRecord>> grant_;
  std::atomic<std::shared_ptr<const decisionRecord>> decision_;
  std::function<void()> decisionListener_;
  // Product analytics started from a stored choice, and the first owner's choice is not known
  // yet this run.
  bool resumeProduct_ = false;
  // The first owner's choice is not known yet this run: the anonymous store stays on disk.
  bool resumeAnonymous_ = false;
  std::optional<std::pair<bool, uint64_t>> savedChoice_;
  Unsubscribe unsubscribe_;

  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<task> tasks_;
};

}  // namespace ombrel::app
