#include "app/acquisition/service.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/analytics/store.h"
#include "app/analytics/uploader.h"
#include "app/analytics/values.h"
#include "base/ascii.h"
#include "base/bounded_json.h"
#include "base/http_client.h"
#include "base/read_file.h"
#include "base/trim.h"
#include "configfile/atomic_write.h"
#include "platform/folders.h"

namespace ombrel::app {
namespace {

using ojson = nlohmann::ordered_json;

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

std::string encodeAcquisitionStore(const acquisitionStoreFile& f) {
  ojson o = ojson::object();
  if (!f.AttributionID.empty()) o["attribution_id"] = f.AttributionID;
  o["first_launch_recorded"] = f.FirstLaunchRecorded;
  o["installation_id"] = f.InstallationID;
  if (!f.Milestones.empty()) o["milestones"] = f.Milestones;
  if (!f.Queue) {
    o["queue"] = nullptr;
  } else {
    ojson q = ojson::array();
    for (const auto& e : *f.Queue) {
      ojson x = ojson::object();
      x["event_id"] = e.EventID;
      x["name"] = e.Name;
      if (e.Attempts != 0) x["attempts"] = e.Attempts;
      if (!e.NextAttemptAt.empty()) x["next_attempt_at"] = e.NextAttemptAt;
      x["occurred_at"] = e.OccurredAt;
      q.push_back(std::move(x));
    }
    o["queue"] = std::move(q);
  }
  return o.dump();
}

base::Result<acquisitionStoreFile> decodeAcquisitionStore(std::string_view text) {
  try {
    TRY(base::CheckJsonNesting(text));
    const auto o = nlohmann::json::parse(text);
    if (!o.is_object()) return base::Fail(base::Error::New("acquisition store is not an object"));
    acquisitionStoreFile f;
    f.AttributionID = o.value("attribution_id", std::string());
    f.FirstLaunchRecorded = o.value("first_launch_recorded", false);
    f.InstallationID = o.value("installation_id", std::string());
    if (auto m = o.find("milestones"); m != o.end() && !m->is_null()) f.Milestones = m->get<std::map<std::string, bool>>();
    if (auto q = o.find("queue"); q != o.end() && !q->is_null()) {
      f.Queue.emplace();
      for (const auto& x : *q) {
        queuedAcquisitionEvent e;
        e.EventID = x.value("event_id", std::string());
        e.Name = x.value("name", std::string());
        if (auto a = x.find("attempts"); a != x.end() && !a->is_null()) {
          if (!a->is_number_integer()) throw std::invalid_argument("attempts is not a whole number");
          e.Attempts = a->get<int64_t>();
        }
        e.NextAttemptAt = x.value("next_attempt_at", std::string());
        e.OccurredAt = x.value("occurred_at", std::string());
        f.Queue->push_back(std::move(e));
      }
    }
    return f;
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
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
    if (!applyChoiceLocked()) return;
    if (persistLocked()) return;  // the events go out with the next tick
  }
  signal();
}

base::Error AcquisitionService::persistLocked() {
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


void AcquisitionService::Start(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    if (started_) return;
    started_ = true;
    if (auto bytes = base::ReadUserFile(o_.dir / "store.json", 1 << 20)) {
      if (auto decoded = decodeAcquisitionStore(*bytes)) store_ = std::move(*decoded);
    }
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
  thread_ = std::thread([this, c = sender_->ctx] { run(c); });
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
  ojson claim = ojson::object();
  std::vector<std::string> ids;
  std::string token;
  {
    std::lock_guard lk(mu_);
    if (!isAcquisitionID(store_.AttributionID) || !isAcquisitionID(store_.InstallationID)) return {};
    // A choice the listener has not passed on yet is applied here, at the latest by the tick.
    if (applyChoiceLocked()) (void)persistLocked();
    // Nothing is claimed until the owner of this moment has chosen to share, signed in or not:
    // a token of an account whose choice is not known yet never carries the queue.
    if (choiceLocked() != acquisitionConsent::kAccepted) return {};
    const base::Time now = Now();
    ojson events = ojson::array();
    for (const auto& e : store_.Queue.value_or(std::vector<queuedAcquisitionEvent>{})) {
      if (ids.size() >= kClaimEvents) break;
      if (TooOld(e.OccurredAt, now)) continue;
      auto next = base::ParseRFC3339(e.NextAttemptAt);
      if (!e.NextAttemptAt.empty() && next && *next > now) continue;
      events.push_back({{"event_id", e.EventID}, {"name", e.Name}});
      ids.push_back(e.EventID);
    }
    // An empty claim would only tell the server that this installation is running.
    if (ids.empty()) return {};
    claim["attribution_id"] = store_.AttributionID;
    claim["events"] = std::move(events);
    claim["installation_id"] = store_.InstallationID;
    if (o_.authState && o_.tokens && o_.authState->GetAuthState().Status == kAuthStatusAuthenticated) {
      token = std::string(base::TrimUnicodeSpace(o_.tokens->AccessToken()));
    }
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = o_.apiBaseURL + "/v1/acquisition/claim";
  req.AddHeader("Content-Type", "application/json");
  req.bearer_token = token;
  req.body = claim.dump();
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
