// The onboarding demo: one natural-language command tried against the product API before any
// profile exists. This object holds the one current demo session (its capability token,
// attempts and conversation context), sends the session, resolve and playback requests, keeps
// the review records of the demo in the demo-data store and confirms them from one background
// worker. Nothing is executed in the game, and no account token is sent: the capability alone
// authorises the calls. Lock order: resolveMu, then mu; no lock is held across a request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "app/onboarding/demo/demo_data_store.h"
#include "app/onboarding/demo/demo_decode.h"
#include "app/onboarding/demo/demo_types.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/time/time.h"

namespace ombrel::app {

inline constexpr size_t kDemoReviewQueueSlots = 4;

// The two language tags of the settings the demo speaks and answers in.
struct demoLanguageSettings {
  std::string engineLanguage{};
  std::string responseLanguage{};
};

struct onboardingDemoOptions {
  std::string baseURL{};
  std::shared_ptr<base::HttpDoer> http{};  // unset: the transport is unavailable
  std::string appVersion{};
  std::function<std::string()> randomUUID{};  // unset: random version-4 UUIDs
  std::function<base::Time()> now{};       // unset: the system clock
  // Unset: there are no settings to read the languages from.
  std::function<std::optional<demoLanguageSettings>()> languages{};
  std::shared_ptr<demoDataStore> store{};  // unset: no review records are kept
  bool withClient = true;                // false: the demo's calls are unavailable
};

struct validatedDemoSession {
  std::string capability{};
  int64_t attempts = 0;
  base::Time expiresAt{};
  std::string expiresAtText{};
  DemoQualityReviewPolicy policy{};
};

class onboardingDemo {
 public:
  explicit onboardingDemo(onboardingDemoOptions options);
  ~onboardingDemo();
  onboardingDemo(const onboardingDemo&) = delete;
  onboardingDemo& operator=(const onboardingDemo&) = delete;

  // UI operations.
  base::Result<DemoSessionStatus> CreateDemoSession(const std::string& gameID);
  void InvalidateDemoContext();
  base::Error ReportDemoPlayback(const std::string& playbackToken, const std::string& outcome);
  base::Result<DemoResolveResult> ResolveDemo(const std::string& gameID, const std::string& transcript);
  base::Result<DemoDataPreference> GetDemoDataPreference();
  base::Result<DemoDataPreference> SetDemoDataObjection(bool objected);
  base::Result<std::vector<DemoDataRecord>> GetDemoDataRecords();
  base::Result<int64_t> DeleteDemoDataRecord(const std::string& id);

  // Ends the review worker (and a confirmation in flight) and waits for it; later jobs are
  // dropped. Called once by the shutdown sequence.
  void shutdownDemoReview();

  DemoQualityReviewPolicy currentDemoQualityReviewPolicy();

  // Internal steps, public for the tests of their rules.
  struct sessionRequestResult {
    bool unavailable = false;
    validatedDemoSession session{};
  };
  base::Result<sessionRequestResult> requestSession(const std::string& gameID);
  struct locales {
    std::string speech{}, response{};
    friend bool operator==(const locales&, const locales&) = default;
  };
  base::Result<locales> onboardingDemoLocales();
  base::Result<bool> ensureFreshDemoSession(const std::string& gameID, uint64_t sequence);
  void enqueueDemoReview(std::string reference, std::string expiresAt, std::string phrase,
                         std::string returnedResult, uint64_t generation);

 private:
  struct captured;
  base::Result<base::HttpResponse> requestContext(const base::Context& ctx, const std::string& path,
                                                  const std::string& body);
  base::Result<DemoResolveResult> resolveDemoForSession(const std::string& gameID, const std::string& transcript,
                                                        uint64_t sessionSequence, const locales& call);
  void clearSessionLocked();
  void applySessionLocked(const validatedDemoSession& s, const std::string& gameID);
  DemoSessionStatus sessionStatusLocked() const;
  void reserveUnknownAttemptLocked();
  void resyncAttemptsLocked(int64_t issued, int64_t budget, int64_t serverAttempts);
  bool resolveAuthorityCurrentLocked(const captured& c, const locales& l) const;
  DemoResolveResult unavailableDemoResult() const;
  base::Time now() const;
  std::string newNonce() const;

  // The review records.
  struct demoReviewJob {
    std::string reference{}, expiresAt{}, phrase{}, returnedResult{};
    uint64_t generation = 0;
  };
  void reviewWorker();
  void processDemoReview(const demoReviewJob& job);
  base::Result<bool> confirmDemoDataReference(const base::Context& ctx, const demoReviewJob& job);
  base::Result<int64_t> deleteDemoDataReference(const std::string& reference);
  struct fetchedRecord {
    int status = 0;
    std::shared_ptr<const nlohmann::json> record{};  // none: the reply held no record
  };
  base::Result<fetchedRecord> fetchDemoDataRecord(const std::string& reference);

  onboardingDemoOptions options_;
  bool hasClient_ = false;

  std::mutex resolveMu;  // one resolve at a time; before mu
  mutable std::mutex mu;
  uint64_t sequence = 0;
  uint64_t resolveSequence = 0;
  uint64_t contextGeneration = 0;
  std::string capability{};
  base::Time capabilityExpiresAt{};
  std::string capabilityExpiresAtText{};
  int64_t capabilityIssuedAttempts = 0;
  int64_t capabilityAttemptBudget = 0;
  std::string context{};
  std::string contextSpeechLocale{}, contextResponseLocale{};
  std::string gameID{};
  int64_t attempts = 0;
  DemoQualityReviewPolicy qualityReviewPolicy{};
  std::string playbackToken{};
  std::string playbackCapability{};

  // The review worker: started by the first hand-off, ended once by shutdownDemoReview.
  std::mutex reviewMu;
  std::condition_variable reviewCv;
  bool reviewStarted = false;
  bool reviewEnded = false;
  std::deque<demoReviewJob> demoReviewJobs;
  std::optional<base::CancelableContext> demoReviewContext{};
  std::thread demoReviewWorker;
};

// Game IDs the demo accepts: 1 to 80 characters after trimming, lower-case ASCII letters,
// digits, and "-" anywhere but first.
bool validOnboardingDemoGameID(std::string_view id);
DemoQualityReviewPolicy validatedDemoQualityReviewPolicy(const nlohmann::json& policy);
// The trimmed version, or "0.0.0-dev".
std::string appVersionHeaderValue(std::string_view version);

}  // namespace ombrel::app
