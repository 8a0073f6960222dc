// Anonymous statistics: a fixed funnel of milestones, each reported once per store and without
// any account, installation or session identifier. Fenced twice: by the user's preference and
// by a statistical policy fetched from the product API and checked again before anything is
// stored or sent. A 403 reply to a batch makes the service forget everything and purge its folder.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/analytics/event_plan.h"
#include "app/analytics/service.h"
#include "app/analytics/signal.h"
#include "app/analytics/store.h"
#include "app/analytics/values.h"
#include "app/usagestatistics/service.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/time/time.h"

namespace ombrel::app {

struct anonymousStatisticsPolicy {
  std::string Mode;
  bool Available = false;
  bool DefaultEnabled = false;
};

// A 200 reply's body: "invalid analytics policy" for a mode its flags do not fit.
base::Result<anonymousStatisticsPolicy> parseAnonymousStatisticsPolicy(std::string_view body);

struct anonymousStatisticsStore {
  std::string Preference;
  uint64_t PreferenceEpoch = 0;
  std::string AuthMethod;
  std::map<std::string, bool> Milestones;
  std::vector<queuedProductAnalyticsEvent> Queue;
  // The owner the consent gate let share it (its stop key, a hash): only the same owner takes
  // the store up at a later start.
  std::string OwnerKey;
};

std::string encodeAnonymousStatisticsStore(const anonymousStatisticsStore& s);
base::Result<anonymousStatisticsStore> decodeAnonymousStatisticsStore(std::string_view text);

struct AnonymousStatisticsOptions {
  std::filesystem::path dir;
  std::string apiBaseURL;
  std::string appVersion;
  // Null: a new base::HttpClient.
  std::shared_ptr<base::HttpDoer> http;
  std::function<base::Time()> now;
};

class AnonymousStatisticsService : public AnonymousStatisticsProducer {
 public:
  explicit AnonymousStatisticsService(AnonymousStatisticsOptions options);
  ~AnonymousStatisticsService() override;
  AnonymousStatisticsService(const AnonymousStatisticsService&) = delete;
  AnonymousStatisticsService& operator=(const AnonymousStatisticsService&) = delete;

  void Start(const base::Context& ctx, const std::string& preference, uint64_t epoch);
  void Shutdown();
  // Shutdown, then waits for the worker until ctx ends (the 2 s the application's shutdown
  // shares with product analytics); true when the worker has ended.
  bool Shutdown(const base::Context& ctx);

  void setUsageAllowed(std::function<bool()> allowed) override;
  base::Error ApplyPreference(const std::string& preference) override;
  base::Error resumeAccepted(const std::string& ownerKey) override;
  void stopUsageMemory() override;
  void holdUsageMemory() override;
  // Waits at most a second for a batch the collector is answering, or until ctx ends.
  void endSending(const base::Context& ctx) override;

  // Never fails and never waits for the disk or the network; a milestone that fails a check
  // is dropped.
  void RecordMilestone(const std::string& name, const AnalyticsProperties& properties = {});
  void RecordProfileCreated(const std::string& gameID);
  // recorders.cpp
  // One of the plan's sign-in methods; remembered until the next reset and recorded as
  // "auth_method_selected".
  void SelectAuthMethod(const std::string& method);
  std::string CurrentAuthMethod();
  // RecordMilestone with "auth_method" added from the remembered method.
  void RecordCurrentAuthMilestone(const std::string& name, const AnalyticsProperties& properties);
  // "natural_command_attempted" and the first natural resolution and action of a command
  // resolved outside the manual commands.
  void RecordCommandOutcome(const AnalyticsCommandOutcome& outcome);

  // One transport pass: confirms the policy, loads the store and sends one batch of due events.
  base::Error flushOnce(const base::Context& ctx);
  anonymousStatisticsStore snapshot();
  std::vector<std::string> pendingNames();

 private:
  bool allowedNow();
  bool fenceLocked();
  void resetLocked();
  // Records the start's "app_first_launch" once the preference lets it be kept.
  void recordOwedLaunch();
  anonymousStatisticsStore storeLocked() const;
  base::Error refreshPolicy(const base::Context& ctx);
  base::Error ensureStoreReady();
  base::Error purgeStoreUnlocked();
  base::Error invalidatePolicyStore();
  void rejectCurrentPolicy(uint64_t generation);
  void appendMilestoneLocked(const std::string& name, const AnalyticsProperties& props, const base::Time& at);
  void materialisePendingLocked();
  void persistLocked();
  base::Error sendBatch(const base::Context& ctx, const std::vector<queuedProductAnalyticsEvent>& batch,
                        bool consent);
  void finishBatch(const std::vector<std::string>& ids, const base::Error& err, uint64_t generation);
  void sendLanded();
  void wake();
  void run(base::Context ctx);
  base::Time Now() const;

  struct pendingMilestone {
    std::string name;
    AnalyticsProperties properties;
    base::Time at;
  };

  AnonymousStatisticsOptions o_;
  productAnalyticsCatalogueFile plan_;
  std::set<std::string> prohibited_;
  std::string trafficClass_;
  std::function<bool()> usageAllowed_;

  std::mutex fileMu_;  // before mu_
  std::mutex mu_;
  std::string preference_ = "unset";
  uint64_t epoch_ = 1;
  uint64_t generation_ = 0;
  std::optional<anonymousStatisticsPolicy> policy_;
  bool storeReady_ = false;
  bool started_ = false;
  bool closing_ = false;
  bool workerDone_ = false;
  bool cleanupPending_ = false;
  bool dirty_ = false;
  bool sendingEnded_ = false;
  // From a batch's send to its store write (cv_ tells its end).
  bool sendInFlight_ = false;
  // A policy check and store load is owed: after the start and after a choice that allows use.
  bool loadDue_ = false;
  std::string authMethod_;
  std::string ownerKey_;
  // The start's "app_first_launch" waits for a preference that can keep it.
  bool launchOwed_ = false;
  std::map<std::string, bool> milestones_;
  std::vector<queuedProductAnalyticsEvent> queue_;
  std::vector<pendingMilestone> pending_;
  analyticsSignal wake_;
  // Shutdown's wait for the worker's end (workerDone_).
  std::condition_variable cv_;
  std::optional<base::CancelableContext> worker_;
  std::thread thread_;
};

class AuthStateSource;

// "auth_succeeded" at every change to a signed-in account and once now when signed in; the
// listener's unsubscribe.
std::function<void()> recordAnonymousStatisticsAuthAfterRestore(AuthStateSource* auth,
                                                                AnonymousStatisticsService* statistics);
// "guest_setup_completed" for a guest, "onboarding_completed" with the sign-in method when
// signed in.
void recordAnonymousStatisticsOnboardingCompleted(AuthStateSource* auth, AnonymousStatisticsService* statistics);

std::unique_ptr<AnonymousStatisticsService> NewAnonymousStatisticsService(const std::string& apiBaseURL,
                                                                          const std::string& appVersion);

}  // namespace ombrel::app
