#include "app/acquisition/service.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/analytics/store.h"
#include "app/analytics/uploader.h"
#include "app/analytics/values.h"
#include "base/text/ascii.h"
#include "base/errors/barrier.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/http/http_client.h"
#include "base/errors/log.h"
#include "base/files/read_file.h"
#include "base/files/set_aside.h"
#include "base/text/trim.h"
#include "configfile/atomic_write.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

constexpr const char* kMilestones[] = {"app_first_launch",      "app_started",
                                       "onboarding_completed",  "profile_created",
                                       "first_voice_command_attempted", "first_command_resolved",
                                       "first_action_executed"};
constexpr size_t kQueueLimit = 100;
constexpr size_t kClaimEvents = 16;
constexpr int64_t kMaximumClaimAttempts = 5;
constexpr auto kMaximumAge = std::chrono::hours(24 * 30);
constexpr auto kRequestTimeout = std::chrono::seconds(5);
constexpr uint64_t kReplyLimit = 4096;

// The claim sent to the server: the attribution, the due events by ID and name, and this
// installation.
struct ClaimEvent {
  std::string EventID;
  std::string Name;
};
struct Claim {
  std::string AttributionID;
  std::vector<ClaimEvent> Events;
  std::string InstallationID;
};
constexpr auto JsonFieldsOf(const ClaimEvent*) {
  return std::tuple{base::JsonKey("event_id", &ClaimEvent::EventID), base::JsonKey("name", &ClaimEvent::Name)};
}
constexpr auto JsonFieldsOf(const Claim*) {
  return std::tuple{base::JsonKey("attribution_id", &Claim::AttributionID), base::JsonKey("events", &Claim::Events),
                    base::JsonKey("installation_id", &Claim::InstallationID)};
}
void WriteJson(base::JsonWriter& w, const ClaimEvent& v) { base::WriteJsonRecord(w, v); }

bool KnownMilestone(std::string_view name) {
  for (const char* m : kMilestones) {
    if (name == m) return true;
  }
  return false;
}

bool TooOld(const std::string& occurredAt, const base::Time& now) {
  auto t = base::ParseRFC3339(occurredAt);
  return t && now.Sub(*t) > kMaximumAge;
}

}  // namespace

bool isAcquisitionID(std::string_view text) {
  const std::string t = base::ToLowerASCII(base::TrimUnicodeSpace(text));
  return isAnalyticsID(t);
}

std::string installerAcquisitionToken(platform::Registry& registry) {
  auto v = registry.ReadString(platform::RegistryHive::kLocalMachine, "SOFTWARE\\Halvorn Ltd\\Ombrel", "AcquisitionID");
  if (!v || !isAcquisitionID(*v)) return "";
  return std::string(base::TrimUnicodeSpace(*v));
}

constexpr auto JsonFieldsOf(const queuedAcquisitionEvent*) {
  using R = queuedAcquisitionEvent;
  using base::JsonKey;
  using base::kNullRefused;
  return std::tuple{JsonKey("event_id", &R::EventID, kNullRefused), JsonKey("name", &R::Name, kNullRefused),
                    JsonKey("attempts", &R::Attempts, base::kOmitIfEmpty),
                    JsonKey("next_attempt_at", &R::NextAttemptAt, base::kOmitIfEmpty | kNullRefused),
                    JsonKey("occurred_at", &R::OccurredAt, kNullRefused)};
}
// The queue is null until an event was queued. Read as leniently as the file's first reader:
// unknown keys are ignored; a text or flag that is present must have its type (null included),
// milestones and the queue may be null, and attempts must be a whole number.
constexpr auto JsonFieldsOf(const acquisitionStoreFile*) {
  using R = acquisitionStoreFile;
  using base::JsonKey;
  using base::kNullRefused;
  return std::tuple{JsonKey("attribution_id", &R::AttributionID, base::kOmitIfEmpty | kNullRefused),
                    JsonKey("first_launch_recorded", &R::FirstLaunchRecorded, kNullRefused),
                    JsonKey("installation_id", &R::InstallationID, kNullRefused),
                    JsonKey("milestones", &R::Milestones, base::kOmitIfEmpty), JsonKey("queue", &R::Queue)};
}
void WriteJson(base::JsonWriter& w, const queuedAcquisitionEvent& v) { base::WriteJsonRecord(w, v); }

namespace {

base::Error acquisitionRefusal(std::string_view key, engine::JsonWant want, const nlohmann::json&) {
  if (want == engine::JsonWant::kInteger) return base::Error::Format("{} is not a whole number", key);
  return engine::JsonFieldRefusal(key, want);
}

}  // namespace

std::string encodeAcquisitionStore(const acquisitionStoreFile& f) { return base::JsonRecordBytes(f); }

base::Result<acquisitionStoreFile> decodeAcquisitionStore(std::string_view text) {
  const nlohmann::json o = TRY(base::DecodeJson(text));
  if (!o.is_object()) return base::Fail(base::Error::New("acquisition store is not an object"));
  acquisitionStoreFile store;
  TRY(engine::ReadJsonTable(o, store, {.refuse = acquisitionRefusal}));
  return store;
}

AcquisitionService::AcquisitionService(AcquisitionOptions o) : o_(std::move(o)) {
  while (!o_.apiBaseURL.empty() && o_.apiBaseURL.back() == '/') o_.apiBaseURL.pop_back();
  if (!o_.http) o_.http = std::make_shared<base::HttpClient>();
  if (!o_.installerToken) o_.installerToken = [] { return installerAcquisitionToken(*platform::SystemRegistry()); };
  if (!o_.now) o_.now = [] { return base::Time::FromTimePoint(std::chrono::system_clock::now()); };
}

AcquisitionService::~AcquisitionService() {
  if (unsubscribe_) unsubscribe_();
  Shutdown();
  if (thread_.joinable()) thread_.join();
}

base::Time AcquisitionService::Now() const { return o_.now(); }

void AcquisitionService::SetUsageChoice(std::function<acquisitionConsent()> choice) {
  std::lock_guard lk(mu_);
  o_.usageChoice = std::move(choice);
}

acquisitionConsent AcquisitionService::choiceLocked() {
  return o_.usageChoice ? o_.usageChoice() : acquisitionConsent::kAccepted;
}

bool AcquisitionService::applyChoiceLocked() {
  if (!active_) return false;
  switch (choiceLocked()) {
    case acquisitionConsent::kUndecided:
      return false;
    case acquisitionConsent::kDeclined: {
      // Nothing of this start is recorded later either.
      launchOwed_ = false;
      if (!store_.Queue || store_.Queue->empty()) return false;
      store_.Queue->clear();
      return true;
    }
    case acquisitionConsent::kAccepted:
      if (!launchOwed_) return false;
      launchOwed_ = false;
      if (!store_.FirstLaunchRecorded) {
        store_.FirstLaunchRecorded = true;
        appendLocked("app_first_launch");
      }
      appendLocked("app_started");
      return true;
  }
  return false;
}

void AcquisitionService::usageChoiceChanged() {
  {
    std::lock_guard lk(mu_);
    if (applyChoiceLocked()) {
      if (persistLocked()) return;  // the events go out with the next tick
    } else if (!active_ || choiceLocked() != acquisitionConsent::kAccepted || !store_.Queue ||
               store_.Queue->empty()) {
      return;
    }
    // Also a queue that waited for this choice (an account signed in after a guest's claims
    // failed): it goes out now, not at the next tick.
  }
  signal();
}

base::Error AcquisitionService::persistLocked() {
  // A damaged file that could not be set aside stays as it is.
  if (keepDamagedFile_) return base::Error::New("acquisition store kept as found");
  return configfile::WriteAtomic(o_.dir / "store.json", encodeAcquisitionStore(store_));
}

void AcquisitionService::appendLocked(const std::string& name) {
  if (!store_.Queue) store_.Queue.emplace();
  auto id = randomAnalyticsID();
  if (!id) return;
  store_.Queue->push_back({*id, name, 0, "", analyticsTimestamp(Now())});
  if (store_.Queue->size() > kQueueLimit) {
    store_.Queue->erase(store_.Queue->begin(),
                        store_.Queue->begin() + static_cast<std::ptrdiff_t>(store_.Queue->size() - kQueueLimit));
  }
}


void AcquisitionService::loadLocked() {
  // Fresh contents replace a damaged file only once a copy of it is set aside.
  auto loaded = base::LoadOrSetAside(o_.dir / "store.json", 1 << 20, "Acquisition", "store",
                                     [](const std::string& bytes) { return decodeAcquisitionStore(bytes); });
  if (loaded.value) store_ = std::move(*loaded.value);
  keepDamagedFile_ = loaded.set_aside.write_refused;
}

void AcquisitionService::Start(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
    loadLocked();
    if (!isAcquisitionID(store_.InstallationID)) {
      if (auto id = randomAnalyticsID()) store_.InstallationID = *id;
    }
    if (const std::string installer = o_.installerToken(); isAcquisitionID(installer)) store_.AttributionID = installer;
    if (!isAcquisitionID(store_.AttributionID)) {
      (void)persistLocked();  // keeps the installation identifier
      return;
    }
    active_ = true;
    launchOwed_ = true;
    (void)applyChoiceLocked();
    (void)persistLocked();
    sender_ = base::WithCancel(ctx);
  }
  if (o_.authState) {
    unsubscribe_ = o_.authState->AddAuthStateListener([this](const AuthState&, const AuthState& next) {
      if (next.Status == kAuthStatusAuthenticated) signal();
    });
  }
  thread_ = base::Thread("Acquisition", [this, c = sender_->ctx] { run(c); });
  signal();
}

void AcquisitionService::Record(const std::string& name) {
  if (!KnownMilestone(name)) return;
  {
    std::lock_guard lk(mu_);
    // Recorded only while the user shares: a milestone reached meanwhile is not kept for later.
    if (!active_ || choiceLocked() != acquisitionConsent::kAccepted) return;
    if (name != "app_started") {
      if (store_.Milestones.count(name)) return;
      store_.Milestones[name] = true;
    }
    appendLocked(name);
    if (persistLocked()) return;  // the event goes out with the next tick
  }
  signal();
}

void AcquisitionService::signal() { wake_.Notify(); }

void AcquisitionService::run(base::Context ctx) {
  runAnalyticsSender(wake_, ctx, [this](const base::Context& c) { (void)flushOnce(c); });
}

base::Error AcquisitionService::flushOnce(const base::Context& ctx) {
  Claim claim;
  std::vector<std::string> ids;
  std::string token;
  {
    std::lock_guard lk(mu_);
    if (!isAcquisitionID(store_.AttributionID) || !isAcquisitionID(store_.InstallationID)) return {};
    // A choice the listener has not passed on yet is applied here, at the latest by the tick.
    if (applyChoiceLocked()) (void)persistLocked();
    // Nothing is claimed until the owner of this moment has chosen to share, signed in or not:
    // the choice belongs to the account service's current owner (the gate hands it out with the
    // snapshot it was made for), so a token of an account whose choice is not known yet never
    // carries the queue.
    if (choiceLocked() != acquisitionConsent::kAccepted) return {};
    const base::Time now = Now();
    for (const auto& e : store_.Queue.value_or(std::vector<queuedAcquisitionEvent>{})) {
      if (ids.size() >= kClaimEvents) break;
      if (TooOld(e.OccurredAt, now)) continue;
      auto next = base::ParseRFC3339(e.NextAttemptAt);
      if (!e.NextAttemptAt.empty() && next && *next > now) continue;
      claim.Events.push_back({e.EventID, e.Name});
      ids.push_back(e.EventID);
    }
    // An empty claim would only tell the server that this installation is running.
    if (ids.empty()) return {};
    claim.AttributionID = store_.AttributionID;
    claim.InstallationID = store_.InstallationID;
    if (o_.authState && o_.tokens && o_.authState->GetAuthState().Status == kAuthStatusAuthenticated) {
      token = std::string(base::TrimUnicodeSpace(o_.tokens->AccessToken()));
    }
    // The choice is asked again now that the session has been read: a sign-in in between
    // gives the token of an account whose choice the gate does not know yet.
    if (choiceLocked() != acquisitionConsent::kAccepted) return {};
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = o_.apiBaseURL + "/v1/acquisition/claim";
  req.AddHeader("Content-Type", "application/json");
  req.bearer_token = token;
  req.body = base::JsonRecordBytes(claim);
  req.timeout = kRequestTimeout;
  req.max_body_bytes = kReplyLimit;
  int status = 0;
  req.on_head = [&](const base::HttpResponse& head) { status = head.status; };
  base::Error result;
  auto reply = o_.http->Do(ctx, req);
  if (reply) status = reply->status;
  if (!reply && !(status != 0 && base::Is(reply.error(), base::BodyTooLarge()))) {
    result = reply.error();  // a transport failure; a long reply still carried its status
  } else if (status != 202) {
    result = base::Error::New("acquisition claim rejected");
  }
  finishBatch(ids, result);
  return result;
}

void AcquisitionService::finishBatch(const std::vector<std::string>& ids, const base::Error& err) {
  std::lock_guard lk(mu_);
  if (!store_.Queue) return;
  const base::Time now = Now();
  auto next = settleAnalyticsBatch(std::move(*store_.Queue), ids, static_cast<bool>(err), now, kMaximumClaimAttempts,
                                   [&](const queuedAcquisitionEvent& e) { return !TooOld(e.OccurredAt, now); });
  store_.Queue = std::move(next);
  (void)persistLocked();
}

void AcquisitionService::Shutdown() {
  std::optional<base::CancelableContext> sender;
  {
    std::lock_guard lk(mu_);
    sender.swap(sender_);
  }
  if (sender) sender->cancel();
}

acquisitionStoreFile AcquisitionService::snapshot() {
  std::lock_guard lk(mu_);
  return store_;
}

std::unique_ptr<AcquisitionService> NewAcquisitionService(const std::string& apiBaseURL, AuthStateSource* authState,
                                                          AccessTokenProvider* tokens) {
  AcquisitionOptions o;
  o.dir = platform::ConfigDir() / "acquisition";
  o.apiBaseURL = apiBaseURL;
  o.authState = authState;
  o.tokens = tokens;
  return std::make_unique<AcquisitionService>(std::move(o));
}

}  // namespace ombrel::app
