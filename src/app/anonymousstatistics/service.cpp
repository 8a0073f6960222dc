#include "app/anonymousstatistics/service.h"

#include "app/analytics/uploader.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/errors/barrier.h"
#include "base/http/http_client.h"
#include "base/files/read_file.h"
#include "base/text/trim.h"
#include "configfile/atomic_write.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

using ojson = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kStoreFile = "store.json";
constexpr const char* kFenceFile = "policy-invalidated.json";
constexpr size_t kBatchEvents = 50;
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// Over loopback or a working network the answer comes in milliseconds; a collector that holds
// it longer is cut off at the end, and its batch goes again at the next start.
constexpr auto kSendInFlightGrace = std::chrono::seconds(1);
constexpr uint64_t kReplyLimit = 4096;

const base::Error& PolicyRejected() {
  static const base::Error e = base::Error::New("anonymous statistics policy rejected");
  return e;
}

bool StatisticalEvent(const productAnalyticsDefinition* d) {
  return d && d->Source == "client" && d->Dataset == "statistical" && d->Purpose == "statistical";
}

AnalyticsFileOps DefaultOps() { return {}; }

std::string NormalisePreference(std::string_view text) {
  const std::string p = base::ToLowerASCII(base::TrimUnicodeSpace(text));
  return p == "accepted" || p == "objected" ? p : "unset";
}

}  // namespace

AnonymousStatisticsService::AnonymousStatisticsService(AnonymousStatisticsOptions o)
    : o_(std::move(o)), plan_(mustLoadProductAnalyticsCatalogue()), prohibited_(prohibitedAnalyticsNames(plan_)),
      trafficClass_(configuredAnalyticsTrafficClass()) {
  while (!o_.apiBaseURL.empty() && o_.apiBaseURL.back() == '/') o_.apiBaseURL.pop_back();
  if (o_.appVersion.empty()) o_.appVersion = "0.0.0-dev";
  if (!o_.http) o_.http = std::make_shared<base::HttpClient>();
  if (!o_.now) o_.now = [] { return base::Time::FromTimePoint(std::chrono::system_clock::now()); };
}

AnonymousStatisticsService::~AnonymousStatisticsService() {
  Shutdown();
  if (thread_.joinable()) thread_.join();
}

base::Time AnonymousStatisticsService::Now() const { return o_.now(); }

void AnonymousStatisticsService::setUsageAllowed(std::function<bool()> allowed) {
  std::lock_guard lk(mu_);
  usageAllowed_ = std::move(allowed);
}

bool AnonymousStatisticsService::allowedNow() {
  std::function<bool()> a;
  {
    std::lock_guard lk(mu_);
    a = usageAllowed_;
  }
  return !a || a();
}

bool AnonymousStatisticsService::fenceLocked() {
  if (usageAllowed_ && !usageAllowed_()) return false;
  if (!policy_ || !policy_->Available) return false;
  if (preference_ == "accepted") return true;
  if (preference_ == "objected") return false;
  return policy_->DefaultEnabled;
}

// Everything held about recorded milestones goes in one step, so nothing recorded under one
// choice or policy is sent under the next.
void AnonymousStatisticsService::resetLocked() {
  queue_.clear();
  pending_.clear();
  milestones_.clear();
  authMethod_.clear();
  storeReady_ = false;
  dirty_ = false;
}

anonymousStatisticsStore AnonymousStatisticsService::storeLocked() const {
  return anonymousStatisticsStore{preference_, epoch_, authMethod_, milestones_, queue_, ownerKey_};
}

void AnonymousStatisticsService::recordOwedLaunch() {
  {
    std::lock_guard lk(mu_);
    if (!launchOwed_ || preference_ == "objected") return;
    launchOwed_ = false;
  }
  RecordMilestone("app_first_launch", {{"result", std::string("success")}});
}

void AnonymousStatisticsService::Start(const base::Context& ctx, const std::string& preference, uint64_t epoch) {
  {
    std::lock_guard lk(mu_);
    if (started_ || closing_) return;
    started_ = true;
    preference_ = NormalisePreference(preference);
    epoch_ = epoch == 0 ? 1 : epoch;
    ++generation_;
    // Objected at start means held: nothing is recorded, fetched or loaded, and the store a run
    // before left stays on disk until the consent gate knows the owner's choice.
    loadDue_ = preference_ != "objected";
    launchOwed_ = true;
    worker_ = base::WithCancel(ctx);
  }
  thread_ = base::Thread("AnonymousStatistics", [this, c = worker_->ctx] { run(c); });
  recordOwedLaunch();
  wake();
}

void AnonymousStatisticsService::Shutdown() {
  std::optional<base::CancelableContext> worker;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    ++generation_;
    storeReady_ = false;
    worker.swap(worker_);
    cv_.notify_all();
  }
  if (worker) worker->cancel();
}

bool AnonymousStatisticsService::Shutdown(const base::Context& ctx) {
  Shutdown();
  if (!thread_.joinable()) return true;
  const uint64_t id = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  bool done = false;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return workerDone_ || ctx.IsDone(); });
    done = workerDone_;
  }
  ctx.RemoveOnDone(id);
  if (done) thread_.join();
  return done;
}

base::Error AnonymousStatisticsService::ApplyPreference(const std::string& preference) {
  const std::string p = NormalisePreference(preference);
  {
    std::lock_guard lk(mu_);
    if (p == preference_ && p != "objected") {
      if (!storeReady_ && fenceLocked()) {
        loadDue_ = true;
        wake_.Notify();
      }
      return {};
    }
    if (p != preference_) {
      ++generation_;
      epoch_ = nextPrivacyEpoch(epoch_);
      preference_ = p;
      const bool allows = fenceLocked() || (!policy_ && p != "objected");
      resetLocked();
      loadDue_ = allows;
    }
    cleanupPending_ = true;
  }
  base::Error err;
  {
    std::lock_guard fl(fileMu_);
    err = purgeStoreUnlocked();
  }
  {
    std::lock_guard lk(mu_);
    cleanupPending_ = static_cast<bool>(err);
  }
  recordOwedLaunch();
  wake();
  return err;
}

base::Error AnonymousStatisticsService::resumeAccepted(const std::string& ownerKey) {
  bool tookUp = false;
  {
    std::lock_guard fl(fileMu_);
    std::optional<anonymousStatisticsStore> kept;
    if (!analyticsFileMayExist(o_.dir / kFenceFile) && !analyticsTemporaryFilesPresent(o_.dir)) {
      if (auto bytes = DefaultOps().Read(o_.dir / kStoreFile)) {
        if (auto decoded = decodeAnonymousStatisticsStore(*bytes)) kept = std::move(*decoded);
      }
    }
    std::lock_guard lk(mu_);
    if (closing_) return {};
    if (preference_ != "accepted" && !cleanupPending_ && kept && kept->Preference == "accepted" &&
        kept->OwnerKey == ownerKey) {
      // The owner's own store, kept while its choice was not known: taken up under its epoch.
      ++generation_;
      preference_ = "accepted";
      epoch_ = kept->PreferenceEpoch;
      resetLocked();
      loadDue_ = true;
      tookUp = true;
    } else if (preference_ == "accepted" && ownerKey_ != ownerKey) {
      // Another owner's memory is never carried over: ApplyPreference below starts afresh.
      ++generation_;
      preference_ = "objected";
      resetLocked();
    }
    ownerKey_ = ownerKey;
  }
  if (!tookUp) return ApplyPreference("accepted");
  recordOwedLaunch();
  wake();
  return {};
}

void AnonymousStatisticsService::stopUsageMemory() {
  std::lock_guard lk(mu_);
  preference_ = "objected";
  ++generation_;
  epoch_ = nextPrivacyEpoch(epoch_);
  resetLocked();
}

// What memory holds that the worker has not yet written goes to the store first: the store is
// what the owner's next answer takes up.
void AnonymousStatisticsService::holdUsageMemory() {
  std::optional<anonymousStatisticsStore> write;
  uint64_t generation = 0;
  {
    std::lock_guard lk(mu_);
    if (storeReady_ && dirty_) write = storeLocked();
    generation = generation_;
  }
  if (write) {
    std::lock_guard fl(fileMu_);
    std::lock_guard lk(mu_);
    if (generation == generation_) (void)writeAnalyticsJSON(o_.dir / kStoreFile, encodeAnonymousStatisticsStore(*write));
  }
  stopUsageMemory();
}

void AnonymousStatisticsService::RecordMilestone(const std::string& name, const AnalyticsProperties& properties) {
  const productAnalyticsDefinition* def = plan_.Event(name);
  if (!StatisticalEvent(def)) return;
  AnalyticsProperties clean;
  for (const auto& [k, v] : properties) {
    if (prohibited_.count(base::ToLowerASCII(k))) return;
    if (!plan_.SetIncludes(*def, k)) return;
    auto rule = plan_.Properties.find(k);
    if (rule == plan_.Properties.end() || !validProductAnalyticsValue(v, rule->second)) return;
    clean[k] = v;
  }
  clean["app_version"] = normaliseAnalyticsIdentifier(o_.appVersion, 40);
  clean["traffic_class"] = trafficClass_;
  clean["platform"] = std::string("windows");
  const base::Time at = Now();
  {
    std::lock_guard lk(mu_);
    if (usageAllowed_ && !usageAllowed_()) return;
    if (closing_ || preference_ == "objected" || milestones_.count(name)) return;
    const bool policyReady = policy_.has_value();
    const bool unsetUnconfirmed = started_ && preference_ == "unset" && policyReady;
    if (!unsetUnconfirmed && storeReady_ && fenceLocked()) {
      appendMilestoneLocked(name, clean, at);
    } else if (!unsetUnconfirmed && policyReady && !fenceLocked()) {
      return;
    } else {
      // Waits until a pass has confirmed the policy and loaded the store.
      for (const auto& p : pending_) {
        if (p.name == name) return;
      }
      pending_.push_back({name, std::move(clean), at});
    }
    wake_.Notify();
  }
}

void AnonymousStatisticsService::RecordProfileCreated(const std::string& gameID) {
  auto [type, pack] = analyticsProfileType(gameID);
  AnalyticsProperties p{{"profile_type", type}, {"result", std::string("success")}};
  if (!pack.empty()) p["pack_id"] = pack;
  RecordMilestone("profile_created", p);
  if (type != "custom") RecordMilestone("supported_pack_selected", p);
}

void AnonymousStatisticsService::appendMilestoneLocked(const std::string& name, const AnalyticsProperties& props,
                                              const base::Time& at) {
  if (milestones_.count(name)) return;
  if (!validStoredAnalyticsOccurredAt(analyticsTimestamp(at), Now())) return;
  auto id = randomAnalyticsID();
  if (!id) return;  // the name stays unmarked, so a later call may record it
  queue_.push_back({name, *id, analyticsTimestamp(at), props, 0, ""});
  if (queue_.size() > kMaximumQueueEvents) queue_.erase(queue_.begin());
  milestones_[name] = true;
  persistLocked();
}

void AnonymousStatisticsService::materialisePendingLocked() {
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) {
    if (p.name == "auth_method_selected") {
      if (auto it = p.properties.find("auth_method"); it != p.properties.end()) {
        if (auto* s = std::get_if<std::string>(&it->second)) authMethod_ = *s;
      }
    }
    appendMilestoneLocked(p.name, p.properties, p.at);
  }
}

// Written by the worker, never on a recorder's thread.
void AnonymousStatisticsService::persistLocked() {
  dirty_ = true;
  wake_.Notify();
}

void AnonymousStatisticsService::wake() { wake_.Notify(); }

void AnonymousStatisticsService::run(base::Context ctx) {
  runAnalyticsSender(wake_, ctx, [this](const base::Context& c) { (void)flushOnce(c); });
  std::lock_guard lk(mu_);
  workerDone_ = true;
  cv_.notify_all();
}

base::Error AnonymousStatisticsService::purgeStoreUnlocked() {
  AnalyticsFileOps ops = DefaultOps();
  std::vector<base::Error> errs;
  for (const std::string& name : {std::string(kStoreFile), std::string(kStoreFile) + ".tmp"}) {
    base::Error err = ops.Remove(o_.dir / name);
    if (err && !base::IsFileMissing(err)) errs.push_back(base::Wrapf(err, "remove {}", name));
  }
  if (base::Error err = removeAnalyticsFilesUnlocked(o_.dir, ops)) errs.push_back(err);
  if (errs.empty()) {
    // The fence goes only once everything it guards is gone.
    for (const std::string& name : {std::string(kFenceFile), std::string(kFenceFile) + ".tmp"}) {
      base::Error err = ops.Remove(o_.dir / name);
      if (err && !base::IsFileMissing(err)) errs.push_back(base::Wrapf(err, "remove {}", name));
    }
  }
  return base::Join(std::move(errs));
}

base::Error AnonymousStatisticsService::invalidatePolicyStore() {
  std::lock_guard fl(fileMu_);
  std::vector<base::Error> errs;
  if (base::Error err = configfile::WriteAtomic(o_.dir / kFenceFile, R"({"invalidated":true})")) errs.push_back(err);
  if (base::Error err = purgeStoreUnlocked()) errs.push_back(err);
  return base::Join(std::move(errs));
}

void AnonymousStatisticsService::rejectCurrentPolicy(uint64_t generation) {
  {
    std::lock_guard lk(mu_);
    if (generation != generation_) return;
    ++generation_;
    policy_.reset();
    resetLocked();
  }
  base::Error err = invalidatePolicyStore();
  std::lock_guard lk(mu_);
  cleanupPending_ = static_cast<bool>(err);
}

base::Error AnonymousStatisticsService::refreshPolicy(const base::Context& ctx) {
  base::HttpRequest req;
  req.method = "GET";
  req.url = o_.apiBaseURL + "/v1/analytics/policy";
  req.AddHeader("X-App-Version", o_.appVersion);
  req.timeout = kRequestTimeout;
  req.max_body_bytes = kReplyLimit;
  auto reply = o_.http->Do(ctx, req);
  if (!reply) return reply.error();
  if (reply->status != 200) return base::Error::New("analytics policy unavailable");
  auto policy = parseAnonymousStatisticsPolicy(reply->body);
  if (!policy) return policy.error();
  bool allows = false;
  {
    std::lock_guard lk(mu_);
    if (closing_) return {};
    policy_ = *policy;
    allows = fenceLocked();
    // Only the policy itself orders the purge: a preference or a permission that says no for
    // now (the gate holding while an owner's choice is not known) leaves the store as it is.
    const bool policyForbids = !policy_->Available || (preference_ == "unset" && !policy_->DefaultEnabled);
    if (!allows && !policyForbids) return {};
    if (!allows) {
      ++generation_;
      resetLocked();
    }
  }
  if (allows) return ensureStoreReady();
  base::Error err = invalidatePolicyStore();
  std::lock_guard lk(mu_);
  cleanupPending_ = static_cast<bool>(err);
  return err;
}

base::Error AnonymousStatisticsService::ensureStoreReady() {
  uint64_t generation = 0;
  std::string preference;
  uint64_t epoch = 0;
  std::string ownerKey;
  bool purge = false;
  {
    std::lock_guard lk(mu_);
    if (closing_) return {};
    if (!fenceLocked()) {
      if (policy_) pending_.clear();
      return {};
    }
    if (storeReady_) {
      materialisePendingLocked();
      return {};
    }
    generation = generation_;
    preference = preference_;
    epoch = epoch_;
    ownerKey = ownerKey_;
    purge = cleanupPending_;
  }
  std::lock_guard fl(fileMu_);
  purge = purge || analyticsFileMayExist(o_.dir / kFenceFile) || analyticsTemporaryFilesPresent(o_.dir);
  if (purge) {
    if (base::Error err = purgeStoreUnlocked()) return err;
  }
  anonymousStatisticsStore loaded;
  AnalyticsFileOps ops = DefaultOps();
  if (auto bytes = ops.Read(o_.dir / kStoreFile)) {
    auto decoded = decodeAnonymousStatisticsStore(*bytes);
    // Left as it is: the next preference change purges it.
    if (!decoded) return decoded.error();
    loaded = std::move(*decoded);
    if (loaded.Preference != preference || loaded.PreferenceEpoch != epoch || loaded.OwnerKey != ownerKey) {
      if (base::Error err = purgeStoreUnlocked()) return err;
      loaded = {};
    }
  } else if (!base::IsFileMissing(bytes.error())) {
    return bytes.error();
  }
  const base::Time now = Now();
  std::map<std::string, bool> milestones;
  for (const auto& [k, v] : loaded.Milestones) {
    if (v && StatisticalEvent(plan_.Event(k))) milestones[k] = true;
  }
  // The newest valid copy of each milestone, at most the queue's limit; product analytics' own
  // filter takes only its own (optional product) events.
  AnalyticsValidation v{&plan_, &prohibited_};
  std::vector<queuedProductAnalyticsEvent> kept;
  std::set<std::string> names, ids;
  for (auto it = loaded.Queue.rbegin(); it != loaded.Queue.rend() && kept.size() < kMaximumQueueEvents; ++it) {
    const productAnalyticsDefinition* def = plan_.Event(it->Name);
    if (!StatisticalEvent(def) || names.count(it->Name) || ids.count(it->EventID)) continue;
    if (!validStoredAnalyticsEnvelope(it->EventID, it->OccurredAt, it->NextAttemptAt, it->Attempts, now)) continue;
    if (!validStoredAnalyticsProperties(v, it->Properties, *def)) continue;
    names.insert(it->Name);
    ids.insert(it->EventID);
    kept.insert(kept.begin(), *it);
  }
  std::lock_guard lk(mu_);
  if (generation != generation_ || closing_ || !fenceLocked()) return {};
  milestones_ = std::move(milestones);
  queue_ = std::move(kept);
  storeReady_ = true;
  cleanupPending_ = false;
  materialisePendingLocked();
  dirty_ = true;
  return {};
}

base::Error AnonymousStatisticsService::flushOnce(const base::Context& ctx) {
  if (!allowedNow()) return base::ContextCanceled();
  bool work = false;
  uint64_t generation = 0;
  {
    std::lock_guard lk(mu_);
    // The server hears from a client only when it has something to send or a store to load.
    work = started_ && (loadDue_ || !pending_.empty() || (storeReady_ && fenceLocked() && !queue_.empty()));
    loadDue_ = false;
    generation = generation_;
  }
  if (work) {
    base::Error err = refreshPolicy(ctx);
    if (err) {
      std::lock_guard lk(mu_);
      loadDue_ = true;  // the next tick tries again
      const bool unset = preference_ == "unset";
      if (!unset) return err;
    }
    if (err) {
      rejectCurrentPolicy(generation);
      return err;
    }
  }
  std::vector<queuedProductAnalyticsEvent> batch;
  bool consent = false;
  std::optional<anonymousStatisticsStore> write;
  {
    std::lock_guard lk(mu_);
    if (!storeReady_ || !fenceLocked()) return {};
    const base::Time now = Now();
    std::vector<queuedProductAnalyticsEvent> kept;
    for (auto& e : queue_) {
      if (!validStoredAnalyticsOccurredAt(e.OccurredAt, now)) {
        dirty_ = true;
        continue;
      }
      auto next = base::ParseRFC3339(e.NextAttemptAt);
      if (batch.size() < kBatchEvents && (e.NextAttemptAt.empty() || (next && !(*next > now)))) batch.push_back(e);
      kept.push_back(std::move(e));
    }
    queue_ = std::move(kept);
    consent = preference_ == "accepted";
    generation = generation_;
    if (dirty_) {
      dirty_ = false;
      write = storeLocked();
    }
  }
  if (write) {
    std::lock_guard fl(fileMu_);
    std::lock_guard lk(mu_);
    if (generation == generation_) (void)writeAnalyticsJSON(o_.dir / kStoreFile, encodeAnonymousStatisticsStore(*write));
  }
  if (batch.empty()) return {};
  {
    std::lock_guard lk(mu_);
    if (sendingEnded_) return {};
    sendInFlight_ = true;
  }
  base::Error err = sendBatch(ctx, batch, consent);
  if (base::Is(err, PolicyRejected())) {
    rejectCurrentPolicy(generation);
    sendLanded();
    (void)refreshPolicy(ctx);
    return err;
  }
  std::vector<std::string> ids;
  for (const auto& e : batch) ids.push_back(e.EventID);
  finishBatch(ids, err, generation);
  sendLanded();
  return err;
}

void AnonymousStatisticsService::sendLanded() {
  std::lock_guard lk(mu_);
  sendInFlight_ = false;
  cv_.notify_all();
}

void AnonymousStatisticsService::endSending(const base::Context& ctx) {
  const auto until = std::chrono::steady_clock::now() + kSendInFlightGrace;
  const uint64_t id = ctx.OnDone([this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  });
  std::optional<anonymousStatisticsStore> write;
  uint64_t generation = 0;
  {
    std::unique_lock lk(mu_);
    sendingEnded_ = true;
    // A batch the collector took but whose store write never came would go again next start.
    cv_.wait_until(lk, until, [&] { return !sendInFlight_ || ctx.IsDone(); });
    if (storeReady_ && dirty_ && fenceLocked()) {
      dirty_ = false;
      write = storeLocked();
    }
    generation = generation_;
  }
  ctx.RemoveOnDone(id);
  if (!write) return;
  std::lock_guard fl(fileMu_);
  std::lock_guard lk(mu_);
  if (generation == generation_) (void)writeAnalyticsJSON(o_.dir / kStoreFile, encodeAnonymousStatisticsStore(*write));
}

base::Error AnonymousStatisticsService::sendBatch(const base::Context& ctx,
                                                  const std::vector<queuedProductAnalyticsEvent>& batch, bool consent) {
  ojson body = ojson::object();
  body["schema_version"] = plan_.SchemaVersion;
  body["purpose"] = "statistical";
  body["consent"] = consent;
  body["events"] = ojson::parse(encodeAnalyticsQueue(batch));
  base::HttpRequest req;
  req.method = "POST";
  req.url = o_.apiBaseURL + "/v1/analytics/events";
  req.AddHeader("Content-Type", "application/json");
  req.AddHeader("X-App-Version", o_.appVersion);
  req.body = body.dump();
  req.timeout = kRequestTimeout;
  req.max_body_bytes = kReplyLimit;
  int status = 0;
  req.on_head = [&](const base::HttpResponse& head) { status = head.status; };
  auto reply = o_.http->Do(ctx, req);
  if (reply) status = reply->status;
  if (!reply && !(status != 0 && base::Is(reply.error(), base::BodyTooLarge()))) return reply.error();
  if (status == 403) return PolicyRejected();
  if (status == 202) return {};
  return base::Error::New("anonymous statistics batch rejected");
}

void AnonymousStatisticsService::finishBatch(const std::vector<std::string>& ids, const base::Error& err,
                                             uint64_t generation) {
  std::optional<anonymousStatisticsStore> write;
  {
    std::lock_guard lk(mu_);
    if (!storeReady_ || !fenceLocked() || generation != generation_) return;
    const base::Time now = Now();
    auto next = settleAnalyticsBatch(std::move(queue_), ids, static_cast<bool>(err), now, kMaximumAttempts,
                                     [&](const queuedProductAnalyticsEvent& e) {
                                       return validStoredAnalyticsOccurredAt(e.OccurredAt, now);
                                     });
    queue_ = std::move(next);
    dirty_ = false;
    write = storeLocked();
  }
  std::lock_guard fl(fileMu_);
  std::lock_guard lk(mu_);
  if (generation == generation_) (void)writeAnalyticsJSON(o_.dir / kStoreFile, encodeAnonymousStatisticsStore(*write));
}

anonymousStatisticsStore AnonymousStatisticsService::snapshot() {
  std::lock_guard lk(mu_);
  return storeLocked();
}

std::vector<std::string> AnonymousStatisticsService::pendingNames() {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& p : pending_) out.push_back(p.name);
  return out;
}

std::unique_ptr<AnonymousStatisticsService> NewAnonymousStatisticsService(const std::string& apiBaseURL,
                                                                          const std::string& appVersion) {
  AnonymousStatisticsOptions o;
  o.dir = platform::ConfigDir() / "anonymous-statistics";
  o.apiBaseURL = apiBaseURL;
  o.appVersion = appVersion;
  return std::make_unique<AnonymousStatisticsService>(std::move(o));
}

}  // namespace ombrel::app
