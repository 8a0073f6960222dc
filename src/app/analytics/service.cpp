#include "app/analytics/service.h"

#include <algorithm>

#include "base/errors/barrier.h"
#include "base/http/http_client.h"
#include "engine/speechlang/speechlang.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

constexpr const char* kInstallationFile = "installation.json";
// How long the shutdown waits for the answer to a batch already sent.
constexpr auto kSendInFlightGrace = std::chrono::seconds(1);

uint32_t SpeechLocaleCodeOf(const std::string& locale) {
  static constexpr const char* kLocales[] = {"en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "pt-BR"};
  for (uint32_t i = 0; i < 6; ++i) {
    if (locale == kLocales[i]) return i + 1;
  }
  return 0;
}

}  // namespace

ProductAnalyticsService::ProductAnalyticsService(ProductAnalyticsOptions o)
    : files_(std::move(o.files)),
      newID_(std::move(o.newID)),
      dir_(std::move(o.dir)),
      apiBaseURL_(std::move(o.apiBaseURL)),
      appVersion_(o.appVersion.empty() ? "0.0.0-dev" : std::move(o.appVersion)),
      trafficClass_(configuredAnalyticsTrafficClass()),
      now_(std::move(o.now)),
      httpClient_(std::move(o.http)),
      catalogue_(mustLoadProductAnalyticsCatalogue()) {
  prohibited_ = prohibitedAnalyticsNames(catalogue_);
  while (!apiBaseURL_.empty() && apiBaseURL_.back() == '/') apiBaseURL_.pop_back();
  if (!httpClient_) httpClient_ = std::make_shared<base::HttpClient>();
  if (!newID_) newID_ = [] { return randomAnalyticsID(); };
  if (!now_) now_ = [] { return base::Time::FromTimePoint(std::chrono::system_clock::now()); };
}

ProductAnalyticsService::~ProductAnalyticsService() {
  Shutdown(base::Context::Background());
  std::vector<task> threads;
  {
    std::lock_guard lk(tasksMu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.thread.join();
}

base::Time ProductAnalyticsService::Now() const { return now_(); }

void ProductAnalyticsService::SetUsageAllowed(std::function<bool()> allowed) {
  std::lock_guard lk(mu_);
  usageAllowed_ = std::move(allowed);
}

void ProductAnalyticsService::SetUsageAuthority(std::function<AnalyticsAuthority()> authority) {
  std::lock_guard lk(mu_);
  usageAuthority_ = std::move(authority);
}

bool ProductAnalyticsService::usagePermitted() {
  std::function<bool()> allowed;
  {
    std::lock_guard lk(mu_);
    allowed = usageAllowed_;
  }
  return !allowed || allowed();
}

// A task that has ended is joined at the next start of one: every enablement, clean-up and
// milestone runs one, and their threads would otherwise stay until the service goes.
void ProductAnalyticsService::spawn(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lk(tasksMu_);
    auto still = std::partition(threads_.begin(), threads_.end(), [](const task& t) { return !t.done->load(); });
    for (auto it = still; it != threads_.end(); ++it) ended.push_back(std::move(it->thread));
    threads_.erase(still, threads_.end());
    ++runningTasks_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back(task{base::Thread("Analytics",
                                         [this, fn = std::move(fn), done] {
                                           fn();
                                           std::lock_guard finished(tasksMu_);
                                           --runningTasks_;
                                           done->store(true);
                                           tasksCv_.notify_all();
                                         }),
                            done});
  }
  for (auto& t : ended) t.join();
}

size_t ProductAnalyticsService::taskCount() {
  std::lock_guard lk(tasksMu_);
  return threads_.size();
}

// ---- Start ----

void ProductAnalyticsService::Start(const base::Context& ctx, bool wanted, uint64_t epoch,
                                    std::chrono::nanoseconds startup) {
  uint64_t g = 0;
  base::Context workerCtx = base::Context::Background();
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
    desiredEnabled_ = wanted;
    enabled_ = false;
    cleanupPending_ = !wanted;
    privacyEpoch_ = epoch == 0 ? 1 : epoch;
    g = ++enabledGeneration_;
    startupDuration_ = startup;
    worker_ = base::WithCancel(ctx);
    workerCtx = worker_->ctx;
  }
  asyncGeneration_ = g;
  asyncEnabled_ = wanted;
  asyncDispatch_ = true;
  spawn([this, workerCtx] { runOperations(workerCtx); });
  spawn([this, workerCtx] { runPersistence(workerCtx); });
  spawn([this, workerCtx] { runTransport(workerCtx); });
  if (wanted) {
    scheduleInitialisation(g);
  } else {
    scheduleDisabledCleanup(g);
  }
}

// ---- Initialisation ----

void ProductAnalyticsService::scheduleInitialisation(uint64_t g) {
  std::lock_guard closing(activationStateMu_);
  if (activationClosing_) return;
  {
    std::lock_guard lk(mu_);
    if (initializing_ && initializingGeneration_ == g) {
      // The running one may already be past the test this switch-on answers (the permission,
      // granted just before): it runs once more before it ends.
      initialiseAgain_ = true;
      return;
    }
    initializing_ = true;
    initializingGeneration_ = g;
    initialiseAgain_ = false;
  }
  spawn([this, g] {
    for (;;) {
      initialiseEnabled(g);
      std::lock_guard lk(mu_);
      if (initializingGeneration_ != g) return;
      if (initialiseAgain_ && generationCurrentLocked(g) && !enabled_) {
        initialiseAgain_ = false;
        continue;
      }
      initializing_ = false;
      initialiseAgain_ = false;
      return;
    }
  });
}

bool ProductAnalyticsService::generationCurrentLocked(uint64_t g) {
  return desiredEnabled_ && g == enabledGeneration_;
}

void ProductAnalyticsService::initialiseEnabled(uint64_t g) {
  uint64_t epoch = 0;
  base::Context workerCtx = base::Context::Background();
  {
    std::lock_guard lk(mu_);
    epoch = privacyEpoch_;
    if (worker_) workerCtx = worker_->ctx;
  }
  std::unique_lock persist(persistMu_);
  bool cleanup = false;
  {
    std::lock_guard closing(activationStateMu_);
    std::lock_guard lk(mu_);
    // Already taken up (a switch-on that came as another ended): a second load would put the
    // disk's older queue over the one in memory.
    if (!generationCurrentLocked(g) || activationClosing_ || enabled_) return;
    cleanup = cleanupPending_;
  }
  auto failed = [&] {
    persist.unlock();
    {
      std::lock_guard lk(mu_);
      if (g == enabledGeneration_) cleanupPending_ = true;
    }
    stateWake_.Notify();
  };
  if (cleanup && removeAnalyticsFilesUnlocked(dir_, files_)) return failed();
  const AnalyticsValidation validation{&catalogue_, &prohibited_};
  auto loaded = loadAnalyticsAtEnablement(dir_, epoch, files_, validation, Now());
  if (!loaded) return failed();
  productAnalyticsInstallationFile record = loaded->installation.value_or(productAnalyticsInstallationFile{});
  if (!loaded->installation || !isAnalyticsID(record.ID)) {
    auto id = newID_();
    if (!id) {
      persist.unlock();
      stateWake_.Notify();
      return;
    }
    record.ID = *id;
  }
  record.PrivacyEpoch = epoch;
  auto stillCurrent = [&] {
    std::lock_guard closing(activationStateMu_);
    std::lock_guard lk(mu_);
    return generationCurrentLocked(g) && !activationClosing_;
  };
  if (!stillCurrent() || !usagePermitted()) return;
  if (files_.Write(dir_ / kInstallationFile, encodeAnalyticsInstallation(record))) {
    persist.unlock();
    stateWake_.Notify();
    return;
  }
  persist.unlock();
  if (workerCtx.IsDone() || !stillCurrent()) return;

  bool queued = false;
  bool parked = false;
  productAnalyticsObservation parkedObservation;
  {
    std::lock_guard lk(mu_);
    if (!generationCurrentLocked(g) || enabled_) return;
    state_ = loaded->store.State;
    queue_ = std::move(loaded->store.Queue);
    // The owner the gate named wins: the loaded one is the same owner, or a store's without one.
    if (storeOwner_.empty()) storeOwner_ = loaded->store.Owner;
    installationID_ = record.ID;
    enabled_ = true;
    cleanupPending_ = false;
    clientSessionRecorded_ = sessionHeld_;
    sessionHeld_ = false;
    parked = clientSessionRequested_;
    parkedObservation = clientSessionObservation_;
    clientSessionRequested_ = false;
    clientSessionObservation_ = {};
    if (transport_) transport_->cancel();
    transport_ = base::WithCancel(workerCtx);
    asyncGeneration_ = g;
    asyncEnabled_ = true;
    queued = !queue_.empty();
  }
  stateWake_.Notify();
  persistWake_.Notify();
  if (queued) wake_.Notify();
  if (parked) (void)recordClientSessionObserved(parkedObservation);
}

// ---- Disabled clean-up ----

void ProductAnalyticsService::scheduleDisabledCleanup(uint64_t g) {
  std::lock_guard closing(activationStateMu_);
  if (activationClosing_) return;
  spawn([this, g] {
    std::unique_lock persist(persistMu_);
    {
      std::lock_guard lk(mu_);
      if (desiredEnabled_ || g != enabledGeneration_) return;
    }
    const bool removalFailed = static_cast<bool>(removeAnalyticsFilesUnlocked(dir_, files_));
    persist.unlock();
    std::lock_guard lk(mu_);
    if (!desiredEnabled_ && g == enabledGeneration_) cleanupPending_ = removalFailed;
  });
}

// ---- Switching ----

base::Error ProductAnalyticsService::ApplyEnabled(bool on) {
  if (on) {
    uint64_t g = 0;
    bool started = false;
    {
      std::lock_guard closing(activationStateMu_);
      if (activationClosing_) return base::ContextCanceled();
      std::lock_guard lk(mu_);
      if (enabled_) return {};
      if (!desiredEnabled_) {
        desiredEnabled_ = true;
        ++enabledGeneration_;
        privacyEpoch_ = nextPrivacyEpoch(privacyEpoch_);
      }
      token_ = {};
      g = enabledGeneration_;
      asyncGeneration_ = g;
      asyncEnabled_ = true;
      started = started_;
    }
    if (started) scheduleInitialisation(g);
    return {};
  }
  asyncEnabled_ = false;
  const uint64_t g = stopUsageMemory();
  base::Error err;
  {
    std::lock_guard persist(persistMu_);
    err = removeAnalyticsFilesUnlocked(dir_, files_);
  }
  std::lock_guard lk(mu_);
  if (!desiredEnabled_ && g == enabledGeneration_) cleanupPending_ = static_cast<bool>(err);
  return err;
}

uint64_t ProductAnalyticsService::stopUsageMemory() {
  asyncEnabled_ = false;
  std::optional<base::CancelableContext> transport;
  uint64_t g = 0;
  {
    std::lock_guard lk(mu_);
    if (desiredEnabled_ || enabled_) {
      ++enabledGeneration_;
      privacyEpoch_ = nextPrivacyEpoch(privacyEpoch_);
    }
    desiredEnabled_ = false;
    enabled_ = false;
    asyncGeneration_ = enabledGeneration_;
    token_ = {};
    installationID_.clear();
    storeOwner_.clear();
    sessionHeld_ = false;
    queue_.clear();
    state_ = {};
    clientSessionRequested_ = false;
    clientSessionRecorded_ = false;
    clientSessionObservation_ = {};
    cleanupPending_ = true;
    transport.swap(transport_);
    g = enabledGeneration_;
  }
  if (transport) transport->cancel();
  stateWake_.Notify();
  return g;
}

void ProductAnalyticsService::holdUsageMemory() {
  asyncEnabled_ = false;
  (void)persistSnapshot(false);
  std::optional<base::CancelableContext> transport;
  {
    std::lock_guard lk(mu_);
    if (!desiredEnabled_ && !enabled_) return;
    // Work in flight belongs to the enablement that ends here; the epoch stays with the files.
    ++enabledGeneration_;
    enabled_ = false;
    asyncGeneration_ = enabledGeneration_;
    token_ = {};
    installationID_.clear();
    queue_.clear();
    state_ = {};
    // This run's session stays counted when the store is taken up again.
    sessionHeld_ = sessionHeld_ || clientSessionRecorded_;
    clientSessionRequested_ = false;
    clientSessionRecorded_ = false;
    clientSessionObservation_ = {};
    transport.swap(transport_);
  }
  if (transport) transport->cancel();
  stateWake_.Notify();
}

// ---- Operations ----

bool ProductAnalyticsService::enqueueOperation(productAnalyticsOperation op) {
  if (!asyncDispatch_) return false;
  const uint64_t g = asyncGeneration_;
  if (asyncEnabled_ && (op.generation == 0 || op.generation == g)) {
    op.generation = g;
    op.observation.generation = g;
    (void)operations_.TrySend(std::move(op));  // a full queue drops the recording
  }
  return true;
}

void ProductAnalyticsService::runOperations(base::Context ctx) {
  for (;;) {
    auto op = operations_.Receive(ctx);
    if (!op) return;
    executeOperation(std::move(*op));
  }
}

void ProductAnalyticsService::executeOperation(productAnalyticsOperation op) {
  if (activationIsClosing()) return;
  base::Context ctx = base::Context::Background();
  {
    std::lock_guard lk(mu_);
    if (!worker_) return;
    ctx = worker_->ctx;
  }
  if (!waitForGeneration(ctx, op.generation)) return;
  switch (op.kind) {
    case productAnalyticsOperationKind::productAnalyticsOperationTrack:
      (void)trackSynchronously(op.name, op.properties, op.observation);
      break;
    case productAnalyticsOperationKind::productAnalyticsOperationSuccessfulAction:
      recordSuccessfulAction(op);
      break;
    case productAnalyticsOperationKind::productAnalyticsOperationActivationMilestone:
      scheduleActivationMilestones(op.includeResolution, op.observation);
      break;
  }
}

bool ProductAnalyticsService::waitForGeneration(const base::Context& ctx, uint64_t generation) {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (!desiredEnabled_ || generation != enabledGeneration_) return false;
      if (enabled_) return true;
    }
    if (stateWake_.Wait(ctx) == analyticsSignal::Outcome::kDone) return false;
  }
}

bool ProductAnalyticsService::currentGeneration(uint64_t generation) {
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || generation != enabledGeneration_) return false;
  }
  return usagePermitted();
}

bool ProductAnalyticsService::activationIsClosing() {
  std::lock_guard lk(activationStateMu_);
  return activationClosing_;
}

// ---- Client session ----

base::Error ProductAnalyticsService::recordClientSessionForAuthority(const AnalyticsAuthority& authority) {
  auto [observation, granted] = beginProductAnalyticsObservationForAuthority(authority);
  if (!granted) return {};
  return recordClientSessionObserved(observation);
}

base::Error ProductAnalyticsService::recordClientSessionObserved(const productAnalyticsObservation& observation) {
  int64_t previous = 0;
  std::chrono::nanoseconds startup{0};
  {
    std::lock_guard lk(mu_);
    if (!enabled_) {
      if (desiredEnabled_ && observation.generation == enabledGeneration_) {
        if (!clientSessionRequested_) clientSessionObservation_ = observation;
        clientSessionRequested_ = true;
      }
      return {};
    }
    if ((observation.generation != 0 && observation.generation != enabledGeneration_) || clientSessionRecorded_) {
      return {};
    }
    clientSessionRecorded_ = true;
    previous = state_.SessionCount;
    state_.SessionCount = previous + 1;
    startup = startupDuration_;
    persistQueueLocked();
  }
  base::Error first = trackObserved("app_started", {{"result", std::string("success")}}, observation);
  if (previous == 1) {
    base::Error e = trackObserved("second_session_started", {{"result", std::string("success")}}, observation);
    if (!first) first = e;
  }
  base::Error perf = recordPerformanceObserved("startup_services_ready", startup, observation);
  if (!first) first = perf;
  return first;
}

// ---- Speech locale ----

void ProductAnalyticsService::setSelectedSpeechLocale(const std::string& tag) {
  const speechlang::Lookup l = speechlang::Get(tag);
  speechLocaleCode_ = l.ok ? SpeechLocaleCodeOf(l.language.Locale) : 0;
}

// ---- Shutdown ----

void ProductAnalyticsService::endSending(const base::Context& ctx) {
  bool inFlight = false;
  {
    std::lock_guard lk(mu_);
    sendingEnded_ = true;
    inFlight = sendInFlight_;
  }
  if (inFlight) {
    // Over loopback or a working network the answer comes in milliseconds; a collector that
    // holds it longer is cut off, and its batch goes again at the next start.
    const auto until = std::chrono::steady_clock::now() + kSendInFlightGrace;
    const uint64_t id = ctx.OnDone([this] {
      std::lock_guard woken(mu_);
      sendCv_.notify_all();
    });
    {
      std::unique_lock lk(mu_);
      sendCv_.wait_until(lk, until, [&] { return !sendInFlight_ || ctx.IsDone(); });
    }
    ctx.RemoveOnDone(id);
  }
  // The persistence worker may not write again before analytics stops: what the collector
  // accepted would otherwise stay queued on disk and go out twice.
  (void)persistSnapshot();
}

void ProductAnalyticsService::Shutdown(const base::Context& ctx) {
  {
    std::lock_guard closing(activationStateMu_);
    activationClosing_ = true;
  }
  endSending(ctx);
  std::optional<base::CancelableContext> worker, transport;
  {
    std::lock_guard lk(mu_);
    desiredEnabled_ = false;
    enabled_ = false;
    ++enabledGeneration_;
    asyncGeneration_ = enabledGeneration_;
    asyncEnabled_ = false;
    asyncDispatch_ = false;
    worker.swap(worker_);
    transport.swap(transport_);
  }
  if (transport) transport->cancel();
  if (worker) worker->cancel();
  stateWake_.Notify();
  // Waits for the tasks, but never past the caller's context.
  const uint64_t id = ctx.OnDone([this] {
    std::lock_guard lk(tasksMu_);
    tasksCv_.notify_all();
  });
  {
    std::unique_lock lk(tasksMu_);
    tasksCv_.wait(lk, [&] { return runningTasks_ == 0 || ctx.IsDone(); });
  }
  ctx.RemoveOnDone(id);
}

// ---- The consent gate's view of the stored choice ----

ProductAnalyticsService::Choice ProductAnalyticsService::choice() {
  std::lock_guard lk(mu_);
  return Choice{desiredEnabled_, privacyEpoch_};
}

void ProductAnalyticsService::setStoreOwner(const std::string& owner) {
  std::lock_guard lk(mu_);
  storeOwner_ = owner;
}

std::optional<std::string> ProductAnalyticsService::storedOwner() {
  std::lock_guard persist(persistMu_);
  return readAnalyticsStoreOwnerUnlocked(dir_, files_);
}

// ---- Tests ----

ProductAnalyticsService::Snapshot ProductAnalyticsService::snapshot() {
  std::lock_guard lk(mu_);
  return Snapshot{desiredEnabled_, enabled_, enabledGeneration_, privacyEpoch_, installationID_,
                  queue_, state_, cleanupPending_, sendingEnded_};
}

// ---- Construction ----

std::unique_ptr<ProductAnalyticsService> NewProductAnalyticsService(const std::string& apiBaseURL,
                                                                    const std::string& version) {
  ProductAnalyticsOptions o;
  o.dir = platform::ConfigDir() / "analytics";
  o.apiBaseURL = apiBaseURL;
  o.appVersion = version;
  return std::make_unique<ProductAnalyticsService>(std::move(o));
}

}  // namespace ombrel::app
