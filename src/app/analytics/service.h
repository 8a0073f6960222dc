// Opt-in, pseudonymous product analytics. Off until the usage-statistics consent gate switches
// it on; while off nothing is recorded, stored or sent. Holds the wanted and the effective state,
// a generation that every piece of asynchronous work captures and re-checks before it lands,
// and a privacy epoch stamped into the files so that files of an earlier enablement are wiped.
// Three workers: operations (recordings, one at a time in arrival order), persistence (writes a
// snapshot per signal) and transport (a pass every 30 s or when woken).
//
// Locks, in this order: activationMu_, then persistMu_ (the files), then mu_ (the state);
// activationStateMu_ before mu_; starterMu_ before mu_. mu_ is never held across file or
// network work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/analytics/event_plan.h"
#include "app/analytics/signal.h"
#include "app/analytics/store.h"
#include "app/analytics/values.h"
#include "app/auth/records.h"
#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/time/time.h"

namespace ombrel::app {

class AuthStateSource;

struct productAnalyticsObservation {
  uint64_t generation = 0;
  std::string occurredAt;
  std::string accountState;  // "authenticated" or "accountless"
  std::string speechLocale;  // empty when none is held
};

enum class productAnalyticsOperationKind : uint8_t {
  productAnalyticsOperationTrack = 0,
  productAnalyticsOperationActivationMilestone = 1,
  productAnalyticsOperationSuccessfulAction = 2,
};

struct productAnalyticsOperation {
  productAnalyticsOperationKind kind = productAnalyticsOperationKind::productAnalyticsOperationTrack;
  uint64_t generation = 0;  // 0: the current one
  std::string name;
  AnalyticsProperties properties;
  bool includeResolution = false;
  std::string starterMatcherKind;
  productAnalyticsObservation observation;
};

// What the recorders read of the engine's outcome of a command.
struct AnalyticsCommandOutcome {
  std::string Lane{};
  std::string Outcome{};
  std::string ErrorCategory{};
  std::string StarterMatcherKind{};  // "exact", "template", "proximity" or empty
  int64_t TimeToActionMs = 0;
  int64_t FeedbackStartMs = 0;
  int64_t ExecutionMs = 0;
};

// "unknown" below 0, "lt_100ms", "100_249ms", "250_499ms", "500_999ms", "1_2s" (2 s included),
// "gt_2s".
std::string analyticsLatencyBucket(std::chrono::nanoseconds d);
// The category, trimmed and lower-cased, when it is one the plan names; else empty.
std::string controlledAnalyticsErrorCategory(std::string_view category);

struct productAnalyticsToken {
  std::string Value;
  base::Time ExpiresAt;
};

// The client-token answer (status 201): a non-empty "token" and an RFC 3339 "expires_at".
base::Result<productAnalyticsToken> parseAnalyticsTokenAnswer(std::string_view body);

using AnalyticsAuthority = std::shared_ptr<const productAnalyticsAuthAuthority>;

struct ProductAnalyticsOptions {
  std::filesystem::path dir;
  std::string apiBaseURL;
  std::string appVersion;
  // Null: a new base::HttpClient. Every request is limited to 5 s.
  std::shared_ptr<base::HttpDoer> http;
  // Null: the system clock.
  std::function<base::Time()> now;
  // Null: randomAnalyticsID.
  std::function<base::Result<std::string>()> newID;
  AnalyticsFileOps files;
};

class ProductAnalyticsService {
 public:
  explicit ProductAnalyticsService(ProductAnalyticsOptions options);
  ~ProductAnalyticsService();
  ProductAnalyticsService(const ProductAnalyticsService&) = delete;
  ProductAnalyticsService& operator=(const ProductAnalyticsService&) = delete;

  // ---- Lifecycle (service.cpp) ----

  // Once: the wanted state, the privacy epoch (0 counts as 1) and the time since the process
  // began. Starts the three workers.
  void Start(const base::Context& ctx, bool wanted, uint64_t epoch, std::chrono::nanoseconds startup);
  // The consent gate's switch. Off removes every analytics file and returns the removal's error.
  base::Error ApplyEnabled(bool on);
  // Stops everything in memory (the queue is lost); the generation after the stop.
  uint64_t stopUsageMemory();
  // Off in memory while the owner's choice is not known for now (the product API did not
  // answer): what memory holds is written to the store first, and the store, the installation
  // ID and the privacy epoch stay, so that ApplyEnabled(true) takes them up again once the
  // owner's choice is known. Nothing is recorded, stored or sent meanwhile.
  void holdUsageMemory();
  // Whether analytics is wanted, and the privacy epoch its files carry: what a later start
  // needs to take up the stored queue again.
  struct Choice {
    bool wanted = false;
    uint64_t epoch = 1;
    friend bool operator==(const Choice&, const Choice&) = default;
  };
  Choice choice();
  // Whose store this is from now on ("guest" or the account's user ID): written into every store
  // write until analytics stops. The consent gate names the owner it switches analytics on for.
  void setStoreOwner(const std::string& owner);
  // The "owner" of the store on disk ("" for a store without one); none when there is no
  // readable store. The consent gate asks it before it takes up a store a run before left.
  std::optional<std::string> storedOwner();
  // The first step of the shutdown, taken by the consent gate before it stops analytics (and
  // by Shutdown): no pass starts and no batch goes out from now on; a batch already on its way
  // gets a short while (within ctx) for its answer, so that what the collector accepted leaves
  // the queue, and the store is written with what memory holds. A batch not answered by then
  // is cut off and stays queued.
  void endSending(const base::Context& ctx);
  // Final: stops the workers and waits for them and the background tasks within ctx. No task
  // is admitted from its start; then endSending.
  void Shutdown(const base::Context& ctx);
  void setSelectedSpeechLocale(const std::string& tag);

  // The consent gate's lock-free permission test; absent: always allowed.
  void SetUsageAllowed(std::function<bool()> allowed);
  // The account service's current authority snapshot; absent: every authority is current.
  void SetUsageAuthority(std::function<AnalyticsAuthority()> authority);

  base::Error recordClientSessionForAuthority(const AnalyticsAuthority& authority);
  bool enqueueOperation(productAnalyticsOperation op);
  bool currentGeneration(uint64_t generation);
  bool activationIsClosing();
  bool waitForGeneration(const base::Context& ctx, uint64_t generation);

  // ---- Recording (recording.cpp) ----

  base::Error Track(const std::string& name, const AnalyticsProperties& properties);
  base::Error trackObserved(const std::string& name, const AnalyticsProperties& properties,
                            const productAnalyticsObservation& observation);
  base::Error trackSynchronously(const std::string& name, const AnalyticsProperties& properties,
                                 const productAnalyticsObservation& observation);
  std::pair<productAnalyticsObservation, bool> beginProductAnalyticsObservation();
  std::pair<productAnalyticsObservation, bool> beginProductAnalyticsObservationForAuthority(
      const AnalyticsAuthority& authority);
  std::pair<uint64_t, bool> beginProductAnalyticsObservationGeneration();
  productAnalyticsObservation newProductAnalyticsObservation(uint64_t generation, const std::string& accountState);
  // "first_voice_detected" once per store; "first_command_resolved" once, after it.
  void RecordFirstVoiceDetected();
  void RecordFirstCommandResolved();
  base::Error recordPerformanceObserved(const std::string& metric, std::chrono::nanoseconds duration,
                                        const productAnalyticsObservation& observation);

  // ---- Recorders (recorders.cpp) ----

  // An action-log entry without an outcome: its source, latency and success.
  void RecordAction(const std::string& source, std::chrono::nanoseconds latency, bool success);
  void RecordCommandOutcome(const AnalyticsCommandOutcome& outcome);
  // A new profile: "custom_profile_created" for a game of the user's own, nothing otherwise.
  void RecordProfileCreated(const std::string& gameID);
  // "client_performance_measured" for the metric ("startup_ui_ready", ...).
  base::Error RecordPerformance(const std::string& metric, std::chrono::nanoseconds duration);

  // ---- Starter commands (starter.cpp) ----

  void RecordStarterGenerationRequested(int64_t eligible);
  // result: "success", "successful", "reused", "failure", "partial" or "cancelled"; anything
  // else counts as a failure.
  void RecordStarterGenerationCompleted(const std::string& result, int64_t accepted, int64_t rejected,
                                        bool classifierUsed, std::chrono::nanoseconds duration);
  void RecordStarterValidationRejected(int64_t rejected);
  // Once per store.
  void RecordStarterGuideDisplayed();
  // "exact", "template" or "proximity"; once per store, whatever the kind.
  void RecordStarterPromotion(const std::string& kind);
  // "purged", "disabled" or "expired_without_hit"; once per kind.
  void RecordStarterCacheLifecycle(const std::string& kind);

  // ---- Transport (transport.cpp) ----

  base::Error flushOnce(const base::Context& ctx);

  // ---- For tests and diagnostics ----

  // Threads of the service not yet joined.
  size_t taskCount();

  struct Snapshot {
    bool desiredEnabled = false;
    bool enabled = false;
    uint64_t enabledGeneration = 0;
    uint64_t privacyEpoch = 0;
    std::string installationID;
    std::vector<queuedProductAnalyticsEvent> queue;
    productAnalyticsState state;
    bool cleanupPending = false;
    bool sendingEnded = false;
  };
  Snapshot snapshot();
  const std::filesystem::path& dir() const { return dir_; }
  // Wakes the transport worker.
  void wakeTransport() { wake_.Notify(); }

 private:
  // recording.cpp, recorders.cpp
  AnalyticsProperties observedProperties(const std::string& name, AnalyticsProperties props,
                                         const productAnalyticsObservation& observation) const;
  void countSuccessfulAction(const AnalyticsProperties& properties, const std::string& starterKind,
                             const productAnalyticsObservation& observation);
  void recordSuccessfulAction(const productAnalyticsOperation& op);
  void appendQueuedEventLocked(queuedProductAnalyticsEvent event);
  void recordStarterFirstHit(const std::string& kind, const productAnalyticsObservation& observation);
  void recordStarterOnce(const productAnalyticsObservation& observation,
                         const std::function<bool(const productAnalyticsState&)>& seen,
                         const std::function<void(productAnalyticsState&)>& mark, const std::string& detail,
                         bool onOperationsWorker);

  // activation.cpp
  void recordActivationMilestone(bool includeResolution);
  void scheduleActivationMilestones(bool includeResolution, const productAnalyticsObservation& observation);
  void persistActivationMilestones(bool includeResolution, const productAnalyticsObservation& observation);
  base::Error persistActivationMilestonesOnce(bool includeResolution, const productAnalyticsObservation& observation);
  base::Error appendContentFreeActivationEventLocked(const std::string& name,
                                                     const productAnalyticsObservation& observation);

  // service.cpp
  void scheduleInitialisation(uint64_t g);
  void initialiseEnabled(uint64_t g);
  void scheduleDisabledCleanup(uint64_t g);
  void runOperations(base::Context ctx);
  void executeOperation(productAnalyticsOperation op);
  base::Error recordClientSessionObserved(const productAnalyticsObservation& observation);
  bool usagePermitted();
  bool generationCurrentLocked(uint64_t g);
  // A background task counted so that Shutdown can wait for it; false once closing.
  // Caller holds activationStateMu_ (or is Start, for the workers).
  void spawn(std::function<void()> fn);

  // store and persistence (persistence.cpp)
  void persistQueueLocked();
  void runPersistence(base::Context ctx);
  base::Error persistSnapshot();
  // checkPermission false: the hold's last write, made as the gate takes the permission away.
  base::Error persistSnapshot(bool checkPermission);
  base::Error writeStoreUnlocked(const productAnalyticsStoreFile& store);
  base::Error ensureInstallationIDLocked();
  base::Result<std::string> nextID();

  // transport.cpp
  void runTransport(base::Context ctx);
  base::Result<std::string> validToken(const base::Context& ctx, const std::string& hash, uint64_t g);
  base::Error sendBatch(const base::Context& ctx, const std::string& hash, const std::string& token,
                        uint64_t g, const std::vector<queuedProductAnalyticsEvent>& batch);
  void finishBatch(const std::vector<queuedProductAnalyticsEvent>& batch, const base::Error& err, uint64_t g);

  base::Time Now() const;

  std::function<bool()> usageAllowed_;
  std::function<AnalyticsAuthority()> usageAuthority_;
  std::mutex mu_;
  std::mutex persistMu_;
  std::mutex activationMu_;
  std::mutex activationStateMu_;
  std::mutex starterMu_;
  // Background tasks (initialisation, clean-up, milestones) and the workers: an ended one is
  // joined when the next starts, the rest at the end.
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int runningTasks_ = 0;  // workers and background tasks still running
  std::vector<task> threads_;
  bool activationClosing_ = false;  // activationStateMu_
  uint64_t enabledGeneration_ = 0;
  std::atomic<bool> asyncDispatch_{false};
  std::atomic<bool> asyncEnabled_{false};
  std::atomic<uint64_t> asyncGeneration_{0};
  AnalyticsFileOps files_;
  std::function<base::Result<std::string>()> newID_;
  std::filesystem::path dir_;
  std::string apiBaseURL_;
  std::string appVersion_;
  std::string trafficClass_;
  std::atomic<uint32_t> speechLocaleCode_{0};
  std::function<base::Time()> now_;
  std::shared_ptr<base::HttpDoer> httpClient_;
  productAnalyticsCatalogueFile catalogue_;
  std::set<std::string> prohibited_;
  bool desiredEnabled_ = false;
  uint64_t privacyEpoch_ = 1;
  bool enabled_ = false;
  bool started_ = false;
  bool cleanupPending_ = false;
  bool initializing_ = false;
  uint64_t initializingGeneration_ = 0;
  // A switch-on came while the initialisation of initializingGeneration_ ran.
  bool initialiseAgain_ = false;
  bool clientSessionRequested_ = false;
  bool clientSessionRecorded_ = false;
  // The session was counted before a hold: the store taken up again does not count it twice.
  bool sessionHeld_ = false;
  productAnalyticsObservation clientSessionObservation_;
  std::chrono::nanoseconds startupDuration_{0};
  std::string installationID_;
  std::string storeOwner_;
  std::vector<queuedProductAnalyticsEvent> queue_;
  // Milestone events whose store write is under way: not sent until it has succeeded, since a
  // failed write takes them back.
  std::set<std::string> milestonesUnwritten_;
  productAnalyticsState state_;
  productAnalyticsToken token_;
  // endSending has run: no pass starts and no batch is sent.
  bool sendingEnded_ = false;
  // A pass is between its batch's request and the outcome applied; sendCv_ (with mu_) tells
  // when it ends.
  bool sendInFlight_ = false;
  std::condition_variable sendCv_;
  base::Channel<productAnalyticsOperation> operations_{500};
  analyticsSignal persistWake_, wake_, stateWake_;
  std::optional<base::CancelableContext> worker_;
  std::optional<base::CancelableContext> transport_;
};

// The service of the user's configuration folder ("ombrel/analytics").
std::unique_ptr<ProductAnalyticsService> NewProductAnalyticsService(const std::string& apiBaseURL,
                                                                    const std::string& version);

// Records the client session at every account-state change and once right away. Returns the
// listener's unsubscribe.
// authority: the account service's current authority snapshot.
std::function<void()> recordProductAnalyticsClientSessionAfterAuthRestore(
    AuthStateSource* auth, std::function<AnalyticsAuthority()> authority, ProductAnalyticsService* analytics);

}  // namespace ombrel::app
