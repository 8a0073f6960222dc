#include "app/usagestatistics/service.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/analytics/service.h"
#include "app/auth/authority_owner.h"
#include "base/errors/barrier.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

constexpr auto kAccountGrant = std::chrono::seconds(60);
constexpr auto kRefreshInterval = std::chrono::seconds(30);
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr std::string_view kPreferencePath = "/v1/usage-statistics/preference";

constexpr const char* kChoiceChanged = "Usage statistics choice changed; load the current choice before trying again.";
constexpr const char* kStoppedNotConfirmed =
    "Sharing has stopped on this client; server deletion is not confirmed. Turn the setting off again to retry.";
constexpr const char* kStopNotSaved =
    "Sharing has stopped on this client; the local stop could not be saved and may not survive restart.";
constexpr const char* kAppendNotSaved = " The local stop could not be saved and may not survive restart.";
constexpr const char* kAppendNotConfirmed = " Server deletion is not confirmed.";
constexpr const char* kBlockAll = "The durable safety stop prevents enabling usage statistics on this installation.";
constexpr const char* kAccountNotChecked = "Account usage statistics choice could not be checked; sharing remains off.";
constexpr const char* kAccountNotSaved = "Account usage statistics choice could not be saved; sharing remains off.";
constexpr const char* kFilesNotDeleted = "Sharing has stopped; some local statistics files could not be deleted.";

const base::Error& ErrPreferenceRequest() {
  static const base::Error e = base::Error::New("usage statistics preference request failed");
  return e;
}
const base::Error& ErrInvalidPreference() {
  static const base::Error e = base::Error::New("invalid usage statistics preference response");
  return e;
}

}  // namespace

std::string UsageStatisticsStateJson(const UsageStatisticsState& s) {
  nlohmann::ordered_json o = {{"owner", s.Owner},     {"decision", s.Decision},
                              {"enabled", s.Enabled}, {"ready", s.Ready},
                              {"epoch", s.Epoch},     {"disclosureVersion", s.DisclosureVersion},
                              {"prompt", s.Prompt},   {"warning", s.Warning}};
  return o.dump();
}

base::Result<usageStatisticsPreference> parseUsageStatisticsPreference(std::string_view body) {
  const nlohmann::json doc = base::ParseJson(body);
  if (!doc.is_object()) return base::Fail(ErrInvalidPreference());
  try {
    usageStatisticsPreference p;
    p.Decision = doc.at("decision").get<std::string>();
    p.Enabled = doc.at("enabled").get<bool>();
    p.Epoch = doc.at("epoch").get<int64_t>();
    if (doc.at("epoch").is_number_unsigned() && doc.at("epoch").get<uint64_t>() > INT64_MAX) {
      return base::Fail(ErrInvalidPreference());
    }
    p.DisclosureVersion = doc.at("disclosure_version").get<int64_t>();
    if (auto it = doc.find("can_import_guest"); it != doc.end() && !it->is_null()) p.CanImportGuest = it->get<bool>();
    if (auto it = doc.find("setup"); it != doc.end() && !it->is_null()) {
      p.Setup.Enabled = it->value("enabled", false);
      p.Setup.Epoch = it->value("epoch", int64_t{0});
      p.Setup.DisclosureVersion = it->value("disclosure_version", int64_t{0});
      p.Setup.State = it->value("state", std::string());
    }
    const bool valid = (p.Decision == "unset" || p.Decision == "accepted" || p.Decision == "declined") &&
                       (p.Decision == "accepted") == p.Enabled && p.Epoch >= 0 &&
                       p.Epoch <= kUsageStatisticsMaxEpoch && p.DisclosureVersion == 1 && p.Setup.Epoch >= 0 &&
                       p.Setup.DisclosureVersion == 1 && (!p.Setup.Enabled || p.Enabled);
    if (!valid) return base::Fail(ErrInvalidPreference());
    return p;
  } catch (const nlohmann::json::exception&) {
    return base::Fail(ErrInvalidPreference());
  }
}

UsageStatisticsService::UsageStatisticsService(UsageStatisticsOptions o) : o_(std::move(o)) {
  if (!o_.clock) o_.clock = &base::SystemClock();
  if (!o_.now) o_.now = [clock = o_.clock] { return base::Time::FromTimePoint(clock->WallNow()); };
  auto check = [this] { return allowed(); };
  if (o_.product) {
    o_.product->SetUsageAllowed(check);
    o_.product->SetUsageAuthority([account = o_.account] { return account->authority(); });
  }
  if (o_.anonymous) o_.anonymous->setUsageAllowed(check);
  if (o_.setup) o_.setup->setUsageAllowed(check);
  unsubscribe_ = o_.account->addAuthStateListener([this](const AuthState&, const AuthState&) {
    spawn([this] {
      std::lock_guard lk(mu_);
      syncLocked();
      scheduleRefreshLocked();
    });
  });
}

UsageStatisticsService::~UsageStatisticsService() {
  if (unsubscribe_) unsubscribe_();
  shutdown();
  std::vector<task> tasks;
  {
    std::lock_guard lk(tasksMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

// A signed-in account refreshes every 30 s: a task that has ended is joined at the next start
// of one, so that ended threads do not pile up for the whole run.
void UsageStatisticsService::spawn(std::function<void()> fn) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lk(tasksMu_);
    auto still = std::partition(tasks_.begin(), tasks_.end(), [](const task& t) { return !t.done->load(); });
    for (auto it = still; it != tasks_.end(); ++it) ended.push_back(std::move(it->thread));
    tasks_.erase(still, tasks_.end());
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(task{base::Thread("UsageStatistics",
                                       [fn = std::move(fn), done] {
                                         fn();
                                         done->store(true);
                                       }),
                          done});
  }
  for (auto& t : ended) t.join();
}

size_t UsageStatisticsService::taskCount() {
  std::lock_guard lk(tasksMu_);
  return tasks_.size();
}

size_t UsageStatisticsService::runningTaskCount() {
  std::lock_guard lk(tasksMu_);
  return static_cast<size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const task& t) { return !t.done->load(); }));
}

base::Time UsageStatisticsService::Now() const { return o_.now(); }

// A later snapshot of the same owner (a token refresh, which tells no listener) keeps the
// decision, as it keeps the grant: the owner's choice has not changed, and a reader waiting for
// it (attribution's claims) would otherwise wait for the gate's next wake.
bool UsageStatisticsService::decisionHolds(const std::shared_ptr<const decisionRecord>& d) {
  if (!d || !d->authority) return false;
  const auto current = o_.account->authority();
  return current && (current == d->authority || sameAuthorityOwner(*current, *d->authority));
}

bool UsageStatisticsService::accepted() {
  const auto d = decision_.load();
  return d && d->accepted && decisionHolds(d);
}

bool UsageStatisticsService::declined() {
  const auto d = decision_.load();
  return d && d->declined && decisionHolds(d);
}

bool UsageStatisticsService::allowed() {
  const auto grant = grant_.load();
  if (!grant || !grant->authority) return false;
  const auto current = o_.account->authority();
  if (!current || !current->ready || current->owner == "pending" || current->offline) return false;
  // A later snapshot of the same owner (a new session generation) keeps the grant: the owner's
  // choice has not changed, and the sync that moves the grant on comes after the snapshot is
  // out, or (a token refresh tells no listener) at the loop's next wake. Refusing in between
  // would drop what the producers record then, once-only events such as the session's among them.
  if (current != grant->authority && !sameAuthorityOwner(*current, *grant->authority)) return false;
  return grant->until.IsZero() || grant->until > Now();
}

std::string UsageStatisticsService::keyLocked() {
  return usageStatisticsStopKey(o_.account->apiBaseURL(), state_.Owner);
}

bool UsageStatisticsService::stoppedLocked() {
  if (local_.BlockAll) return true;
  auto it = local_.Stopped.find(keyLocked());
  return it != local_.Stopped.end() && it->second;
}

void UsageStatisticsService::stopLocked(bool keepProduct) {
  grant_.store(nullptr);
  if (o_.product && !keepProduct) o_.product->stopUsageMemory();
  if (o_.anonymous) o_.anonymous->stopUsageMemory();
  if (o_.setup) o_.setup->stopSharing();
  state_.Enabled = false;
}

void UsageStatisticsService::cleanupLocked(bool keepProduct) {
  base::Error a = o_.product && !keepProduct ? o_.product->ApplyEnabled(false) : base::Error();
  // Until the first owner's choice is known the anonymous store a run before left stays.
  base::Error b = o_.anonymous && !resumeAnonymous_ ? o_.anonymous->ApplyPreference("objected") : base::Error();
  if (a || b) state_.Warning = kFilesNotDeleted;
}

// The producers go off in memory and keep their files: the owner has not turned sharing off,
// its choice is only not known for now (the product API did not answer). An answer that says
// to share takes the stores up again; one that does not deletes them.
void UsageStatisticsService::holdLocked() {
  grant_.store(nullptr);
  if (o_.product) o_.product->holdUsageMemory();
  if (o_.anonymous) o_.anonymous->holdUsageMemory();
  if (o_.setup) o_.setup->stopSharing();
  state_.Enabled = false;
}

// The first owner this run settles on has made its choice known: the stores a run before left
// have been taken up (sharing is on) or, when not, are deleted now.
void UsageStatisticsService::endResumeLocked() {
  if (state_.Owner == "pending" || loadErr_) return;
  if (state_.Owner != "guest" && !state_.Ready && !stoppedLocked()) return;  // waits for the check
  resumeProduct_ = false;
  if (!resumeAnonymous_) return;
  resumeAnonymous_ = false;
  if (!allowed() && o_.anonymous && o_.anonymous->ApplyPreference("objected")) state_.Warning = kFilesNotDeleted;
}

void UsageStatisticsService::enableLocked(const std::optional<SetupDiagnosticsPreference>& setup) {
  const bool guest = state_.Owner == "guest";
  grant_.store(std::make_shared<const grantRecord>(
      grantRecord{authority_, guest ? base::Time() : Now().Add(kAccountGrant)}));
  if (o_.product) o_.product->setStoreOwner(state_.Owner);
  base::Error a = o_.product ? o_.product->ApplyEnabled(true) : base::Error();
  // Every path that must not take up the anonymous store has deleted it before.
  base::Error b = !a && o_.anonymous ? o_.anonymous->resumeAccepted(keyLocked()) : base::Error();
  if (a || b) {
    stopLocked();
    state_.Warning = "Usage statistics could not be enabled; sharing remains off.";
    return;
  }
  // Setup diagnostics never run for a signed-out user.
  if (!guest && o_.setup && setup) o_.setup->applyPreference(*setup);
  // This run's session counts once analytics is on; the start-up observation found it off.
  if (o_.product) (void)o_.product->recordClientSessionForAuthority(authority_);
}

// The first owner this run settles on takes up the store a run before left when the store is
// that owner's and the owner has not stopped sharing here: a guest who still shares, or the
// account whose choice the server then confirms (a decline or a failed check wipes it as ever).
// A store without an owner is a guest's. Any other owner starts afresh. Until an owner settles
// the store stays on disk, unused.
bool UsageStatisticsService::resumesProductLocked(const std::shared_ptr<const productAnalyticsAuthAuthority>& a) {
  if (!resumeProduct_) return false;
  if (!a || !a->ready || a->offline || a->owner == "pending" || !loaded_) return true;
  resumeProduct_ = false;
  if (loadErr_ || local_.BlockAll) return false;
  const auto stop = local_.Stopped.find(usageStatisticsStopKey(o_.account->apiBaseURL(), a->owner));
  if (stop != local_.Stopped.end() && stop->second) return false;
  const std::optional<std::string> stored = o_.product->storedOwner();
  if (a->owner == "guest") return local_.Guest == "accepted" && (!stored || stored->empty() || *stored == "guest");
  // An account's store waits for the account's check (resumeProduct_ stays until it answers).
  if (stored == a->owner) {
    resumeProduct_ = true;
    return true;
  }
  return false;
}

void UsageStatisticsService::saveProductChoiceLocked() {
  if (!o_.product || !o_.saveProductChoice || stopping_ || resumeProduct_) return;
  const auto c = o_.product->choice();
  // The store names its owner: the next start takes it up for that owner alone.
  const std::pair<bool, uint64_t> choice{c.wanted, c.epoch};
  if (savedChoice_ == choice) return;
  savedChoice_ = choice;
  o_.saveProductChoice(choice.first, choice.second);
}

void UsageStatisticsService::setDecisionListener(std::function<void()> listener) {
  std::lock_guard lk(mu_);
  decisionListener_ = std::move(listener);
}

void UsageStatisticsService::emitLocked() {
  state_.Enabled = allowed();
  state_.Prompt = state_.Ready && state_.Decision == "unset";
  // The decision goes out with the snapshot it belongs to.
  const bool declined = state_.Decision == "declined";
  const bool accepted = state_.Ready && state_.Decision == "accepted";
  const auto before = decision_.load();
  if (!before || before->authority != authority_ || before->accepted != accepted || before->declined != declined) {
    decision_.store(std::make_shared<const decisionRecord>(decisionRecord{authority_, accepted, declined}));
    if (decisionListener_) decisionListener_();
  }
  saveProductChoiceLocked();
  if (state_ == lastEmitted_) return;
  lastEmitted_ = state_;
  if (ctx_ && o_.events) o_.events->Emit("ombrel:usage-statistics", UsageStatisticsStateJson(state_));
}

void UsageStatisticsService::syncLocked() {
  // Until the consent file has been read nobody's choice is known: what a run before kept stays
  // as it is, whichever comes first, an account-state change or the gate's start. Sharing is
  // off meanwhile, as no grant exists before the first sync after the load.
  if (stopping_ || !loaded_) return;
  const auto a = o_.account->authority();
  const bool settled = haveAuthority_ && loaded_ && state_.Owner != "pending";
  if (settled && a != authority_ && ownerOfLocked(a) == state_.Owner) {
    // Another snapshot of the same owner (a refreshed session, a new session generation): the
    // owner's choice and what its producers hold stay; the grant and the decision move on to it.
    authority_ = a;
    if (const auto g = grant_.load()) {
      grant_.store(std::make_shared<const grantRecord>(grantRecord{a, g->until}));
      // Work refused while the snapshot before was going stale (a switch-on's initialisation,
      // the session's count) is done again for this one; neither runs twice.
      if (o_.product) {
        (void)o_.product->ApplyEnabled(true);
        (void)o_.product->recordClientSessionForAuthority(a);
        o_.product->wakeTransport();  // a pass refused meanwhile would wait out its interval
      }
    }
    emitLocked();
  }
  if (settled && a == authority_) {
    // The account's grant ran out without an answer: off until the next one, the files kept.
    if (state_.Enabled && !allowed()) {
      holdLocked();
      emitLocked();
    }
    return;
  }
  const bool keepProduct = resumesProductLocked(a);
  stopLocked(keepProduct);
  state_.Warning.clear();
  cleanupLocked(keepProduct);
  const std::string warning = state_.Warning;
  ++revision_;
  refreshing_ = false;
  nextRefresh_ = base::Time();
  authority_ = a;
  haveAuthority_ = true;
  state_ = UsageStatisticsState{};
  state_.Warning = warning;
  if (a && a->ready && !a->offline && loaded_) {
    state_.Owner = a->owner;
    if (state_.Owner != "guest" && state_.Owner != "pending" && stoppedLocked()) {
      state_.Decision = "declined";
      state_.Warning = kStoppedNotConfirmed;
      if (unsaved_.count(keyLocked())) state_.Warning += kAppendNotSaved;
    }
    if (loadErr_) {
      state_.Warning = std::string(kLocalChoiceUnavailable);
    } else if (state_.Owner == "guest") {
      state_.Ready = true;
      state_.Decision = local_.Guest;
      state_.Epoch = local_.GuestEpoch;
      const bool stopped = stoppedLocked();
      if (stopped) {
        state_.Decision = "declined";
        if (unsaved_.count(keyLocked())) state_.Warning = kStopNotSaved;
      }
      if (local_.Guest == "accepted" && !stopped) enableLocked(std::nullopt);
    }
  }
  endResumeLocked();
  emitLocked();
}

std::string UsageStatisticsService::ownerOfLocked(const std::shared_ptr<const productAnalyticsAuthAuthority>& a) {
  if (!a || !a->ready || a->offline || !loaded_) return "pending";
  return a->owner;
}

void UsageStatisticsService::scheduleRefreshLocked() {
  if (stopping_ || !loaded_ || loadErr_ || refreshing_ || state_.Owner == "pending" || state_.Owner == "guest" ||
      Now() < nextRefresh_) {
    return;
  }
  refreshing_ = true;
  spawn([this, owner = state_.Owner, revision = revision_, authority = authority_] {
    refresh(owner, revision, authority);
  });
}

base::Result<usageStatisticsPreference> UsageStatisticsService::request(
    std::string_view method, const std::shared_ptr<const productAnalyticsAuthAuthority>& authority,
    const std::optional<std::string>& body) {
  const authSessionOrigin origin = o_.account->currentSessionOrigin();
  auto current = [&] { return o_.account->authority() == authority && o_.account->sessionOriginMatches(origin); };
  if (!current()) return base::Fail(errAuthSessionChanged());
  auto deadline = base::WithTimeout(base::Context::Background(), kRequestTimeout);
  auto reply = o_.account->apiRequestWithContext(deadline.ctx, method, kPreferencePath, body, origin.token);
  deadline.cancel();
  if (!reply) return base::Fail(ErrPreferenceRequest());
  if (!current()) return base::Fail(errAuthSessionChanged());
  return parseUsageStatisticsPreference(*reply);
}

void UsageStatisticsService::refresh(std::string owner, uint64_t revision,
                                     std::shared_ptr<const productAnalyticsAuthAuthority> authority) {
  auto answer = request("GET", authority, std::nullopt);
  std::unique_lock lk(mu_);
  syncLocked();
  if (revision_ != revision || state_.Owner != owner) return;
  if (authority_ != authority) return askAgainLocked();
  nextRefresh_ = Now().Add(kRefreshInterval);
  auto failed = [&](const char* warning, bool noteStop) {
    refreshing_ = false;
    // Not known is not declined: what the owner let its producers keep stays until an answer.
    holdLocked();
    state_.Ready = false;
    state_.Warning = warning;
    if (noteStop && stoppedLocked()) {
      state_.Decision = "declined";
      state_.Warning += kAppendNotConfirmed;
      if (unsaved_.count(keyLocked())) state_.Warning += kAppendNotSaved;
    }
    emitLocked();
  };
  if (!answer) return failed(kAccountNotChecked, true);
  if (answer->CanImportGuest && local_.Guest != "unset" && !stoppedLocked()) {
    nlohmann::ordered_json put = {{"enabled", local_.Guest == "accepted"},
                                  {"expected_epoch", answer->Epoch},
                                  {"disclosure_version", 1},
                                  {"import_guest", true}};
    lk.unlock();
    auto imported = request("PUT", authority, put.dump());
    lk.lock();
    syncLocked();
    if (revision_ != revision || state_.Owner != owner) return;
    if (authority_ != authority) return askAgainLocked();
    if (!imported) return failed(kAccountNotSaved, false);
    answer = std::move(imported);
  }
  refreshing_ = false;
  state_.Decision = answer->Decision;
  state_.Epoch = answer->Epoch;
  state_.Ready = true;
  state_.Warning.clear();
  if (stoppedLocked()) {
    stopLocked();
    cleanupLocked();
    state_.Decision = "declined";
    if (answer->Enabled) state_.Warning = kStoppedNotConfirmed;
    if (unsaved_.count(keyLocked())) state_.Warning += kAppendNotSaved;
  } else if (!answer->Enabled) {
    stopLocked();
    cleanupLocked();
  } else if (allowed()) {
    grant_.store(std::make_shared<const grantRecord>(grantRecord{authority_, Now().Add(kAccountGrant)}));
    if (o_.setup) o_.setup->applyRefreshedPreference(answer->Setup);
  } else {
    enableLocked(answer->Setup);
  }
  endResumeLocked();
  emitLocked();
}

// A check was answered for a snapshot of the owner that has since been replaced: it is made
// again, at once, under the current one.
void UsageStatisticsService::askAgainLocked() {
  refreshing_ = false;
  nextRefresh_ = base::Time();
  scheduleRefreshLocked();
}

void UsageStatisticsService::loadLocked(const std::string& anonymousStatistics) {
  usageStatisticsLoad load = readUsageStatisticsLocal(path_, anonymousStatistics);
  local_ = std::move(load.content);
  loadErr_ = load.err;
  fileUnreadable_ = load.fileUnreadable;
  markerUnreadable_ = load.markerUnreadable;
  loaded_ = true;
}

base::Error UsageStatisticsService::saveLocked() {
  return saveUsageStatisticsLocal(path_, local_, fileUnreadable_, markerUnreadable_, o_.writeLocal);
}

void UsageStatisticsService::recordStopLocked(const std::string& key) {
  if (local_.Stopped.size() < kUsageStatisticsMaxStops || local_.Stopped.count(key)) {
    local_.Stopped[key] = true;
  } else {
    local_.BlockAll = true;
  }
}

UsageStatisticsState UsageStatisticsService::GetState() {
  std::lock_guard lk(mu_);
  syncLocked();
  scheduleRefreshLocked();
  emitLocked();
  return state_;
}

UsageStatisticsState UsageStatisticsService::SetEnabled(const std::string& owner, int64_t epoch, bool enabled) {
  std::unique_lock lk(mu_);
  syncLocked();
  if (stopping_ || owner != state_.Owner || owner == "pending" ||
      (enabled && (!state_.Ready || epoch != state_.Epoch || loadErr_))) {
    state_.Warning = kChoiceChanged;
    emitLocked();
    return state_;
  }
  state_.Warning.clear();
  // A choice of the user's own: nothing a run before left is taken up after it.
  resumeProduct_ = false;
  resumeAnonymous_ = false;
  stopLocked();
  cleanupLocked();
  ++revision_;
  refreshing_ = false;
  const auto authority = authority_;
  const uint64_t revision = revision_;
  const std::string key = keyLocked();
  const bool guest = owner == "guest";
  bool stopSaveFailed = false;

  if (!enabled) {
    recordStopLocked(key);
    state_.Decision = "declined";
    if (guest) {
      local_.Guest = "declined";
      local_.GuestEpoch = std::min(local_.GuestEpoch + 1, kUsageStatisticsMaxEpoch);
      state_.Epoch = local_.GuestEpoch;
    }
    unsaved_.erase(key);
    // A decline is the way out of a damaged safety stop: the file is written with every stop
    // held and the marker that could not be read goes, so the next load reads both again.
    const bool replaceMarker = markerUnreadable_ && !fileUnreadable_;
    if (replaceMarker ? saveUsageStatisticsLocal(path_, local_, false, false, o_.writeLocal) : saveLocked()) {
      stopSaveFailed = true;
      // The same content to the safety-stop marker, which every load reads.
      if (saveUsageStatisticsLocal(path_, local_, true, markerUnreadable_, o_.writeLocal)) {
        state_.Warning = kStopNotSaved;
        unsaved_.insert(key);
      }
    } else if (replaceMarker) {
      loadLocked("");
    }
  }

  if (guest) {
    if (enabled) {
      if (local_.BlockAll) {
        state_.Warning = kBlockAll;
        emitLocked();
        return state_;
      }
      const std::string before = local_.Guest;
      local_.Guest = "accepted";
      local_.GuestEpoch = std::min(local_.GuestEpoch + 1, kUsageStatisticsMaxEpoch);
      local_.Stopped.erase(key);
      if (saveLocked()) {
        local_.Guest = before;
        local_.Stopped[key] = true;
        state_.Warning = "Usage statistics choice could not be saved; sharing remains off.";
      } else {
        state_.Decision = "accepted";
        state_.Epoch = local_.GuestEpoch;
        enableLocked(std::nullopt);
      }
    }
    state_.Ready = loaded_ && !loadErr_;
    // The file stays unreadable for the whole run, and the page keeps saying so.
    if (loadErr_ && state_.Warning.empty()) state_.Warning = std::string(kLocalChoiceUnavailable);
    emitLocked();
    return state_;
  }

  const int64_t expected = state_.Epoch;
  state_.Ready = false;
  emitLocked();
  lk.unlock();
  nlohmann::ordered_json put = {{"enabled", enabled}, {"expected_epoch", expected}, {"disclosure_version", 1}};
  auto answer = request("PUT", authority, put.dump());
  lk.lock();
  syncLocked();
  if (revision_ != revision) return state_;
  if (authority_ != authority) {
    // The same owner under a newer snapshot: the server's answer was for the older one.
    askAgainLocked();
    emitLocked();
    return state_;
  }
  const bool taken = answer && answer->Enabled == enabled && (!enabled || answer->Epoch > expected);
  if (!taken) {
    if (enabled) {
      state_.Warning = kAccountNotSaved;
    } else if (!state_.Warning.empty()) {
      state_.Warning += kAppendNotConfirmed;
    } else {
      state_.Warning = kStoppedNotConfirmed;
    }
    emitLocked();
    return state_;
  }
  state_.Decision = answer->Decision;
  state_.Epoch = answer->Epoch;
  state_.Ready = true;
  if (enabled) {
    if (local_.BlockAll) {
      state_.Warning = kBlockAll;
    } else {
      local_.Stopped.erase(key);
      if (saveLocked()) {
        local_.Stopped[key] = true;
        state_.Warning = "Account choice was saved, but the local stop could not be cleared; sharing remains off.";
      } else {
        enableLocked(answer->Setup);
      }
    }
  } else if (stopSaveFailed && !state_.Warning.empty()) {
    state_.Warning += " Server deletion is confirmed.";
  }
  emitLocked();
  return state_;
}

void UsageStatisticsService::RecordSetupStatus(const std::string& owner, const std::string& stage,
                                               const std::string& blocker) {
  std::lock_guard lk(mu_);
  syncLocked();
  if (owner == state_.Owner && owner != "guest" && allowed() && o_.setup) o_.setup->recordStatus(owner, stage, blocker);
}

void UsageStatisticsService::start(const base::Context& ctx, const std::string& anonymousStatistics) {
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
    // Analytics started wanted from the stored choice: its store waits for the first owner, as
    // the anonymous store does.
    resumeProduct_ = o_.product && o_.product->choice().wanted;
    resumeAnonymous_ = true;
  }
  auto task = base::WithCancel(ctx);
  {
    std::lock_guard lk(mu_);
    ctx_ = task;
  }
  spawn([this, c = task.ctx, anonymousStatistics] { run(c, anonymousStatistics); });
}

void UsageStatisticsService::run(base::Context ctx, std::string anonymousStatistics) {
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    path_ = o_.account->configDir() / kUsageStatisticsConsentFile;
    loadLocked(anonymousStatistics);
    // The first sync after the load applies the owner's choice afresh.
    haveAuthority_ = false;
    syncLocked();
    scheduleRefreshLocked();
  }
  while (!o_.clock->Sleep(ctx, nextWait())) {
    std::lock_guard lk(mu_);
    syncLocked();
    scheduleRefreshLocked();
  }
  shutdown();
}

// Every 30 s, or sooner when a check falls due before then: a check that failed is made again
// when due, not at the tick after.
std::chrono::nanoseconds UsageStatisticsService::nextWait() {
  std::lock_guard lk(mu_);
  // A check under way sets the next due time when it ends; one that is due and not under way
  // cannot be made now (no account, or the local choice is unavailable).
  const base::Time now = Now();
  if (nextRefresh_.IsZero() || refreshing_ || !(nextRefresh_ > now)) return kRefreshInterval;
  const auto until = nextRefresh_.Sub(now) + std::chrono::milliseconds(1);
  return std::clamp<std::chrono::nanoseconds>(until, std::chrono::milliseconds(1), kRefreshInterval);
}

void UsageStatisticsService::shutdown() {
  std::lock_guard lk(mu_);
  if (stopping_) return;
  stopping_ = true;
  ++revision_;
  if (ctx_) ctx_->cancel();
  // Whichever comes first, this task at the shell's end or the shutdown callback: a batch the
  // collector is answering lands before product analytics stops, so it is not sent again.
  if (o_.product) o_.product->endSending(base::Context::Background());
  if (o_.anonymous) o_.anonymous->endSending(base::Context::Background());
  stopLocked();
}

}  // namespace ombrel::app
