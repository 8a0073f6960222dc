// Install attribution: when the installer left an attribution identifier in the registry, a
// small funnel of install milestones is kept in "acquisition/store.json" and claimed at the
// product API with that identifier and an installation identifier of the service's own. It
// follows the user's usage-statistics choice: nothing is recorded or claimed until the current
// owner has chosen to share, and a decline drops whatever is queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/analytics/signal.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "base/time/time.h"
#include "platform/registry/registry.h"

namespace ombrel::app {

struct queuedAcquisitionEvent {
  std::string EventID;
  std::string Name;
  int64_t Attempts = 0;
  std::string NextAttemptAt;
  std::string OccurredAt;
};

struct acquisitionStoreFile {
  std::string AttributionID;
  bool FirstLaunchRecorded = false;
  std::string InstallationID;
  std::map<std::string, bool> Milestones;
  std::optional<std::vector<queuedAcquisitionEvent>> Queue;  // null until an event was queued
};

std::string encodeAcquisitionStore(const acquisitionStoreFile& f);
base::Result<acquisitionStoreFile> decodeAcquisitionStore(std::string_view text);

// A version-4 UUID of the standard variant, after trimming, in any letter case.
bool isAcquisitionID(std::string_view text);
// The installer's AcquisitionID under HKEY_LOCAL_MACHINE "SOFTWARE\Halvorn Ltd\Ombrel", trimmed,
// or empty when missing, not text or not valid.
std::string installerAcquisitionToken(platform::Registry& registry);

enum class acquisitionConsent { kUndecided, kAccepted, kDeclined };

struct AcquisitionOptions {
  std::filesystem::path dir;
  std::string apiBaseURL;
  AuthStateSource* authState = nullptr;
  AccessTokenProvider* tokens = nullptr;
  // Null: a new base::HttpClient.
  std::shared_ptr<base::HttpDoer> http;
  // Null: the system registry.
  std::function<std::string()> installerToken;
  // The current owner's usage-statistics choice; null: sharing accepted.
  std::function<acquisitionConsent()> usageChoice;
  std::function<base::Time()> now;
};

class AcquisitionService {
 public:
  explicit AcquisitionService(AcquisitionOptions options);
  ~AcquisitionService();
  AcquisitionService(const AcquisitionService&) = delete;
  AcquisitionService& operator=(const AcquisitionService&) = delete;

  void Start(const base::Context& ctx);
  void Record(const std::string& name);
  void Shutdown();
  void SetUsageChoice(std::function<acquisitionConsent()> choice);
  // The choice changed: an acceptance records this start's launch, a decline drops the queue.
  void usageChoiceChanged();

  // One pass of the sender; sends nothing (and returns no error) when no event is due.
  base::Error flushOnce(const base::Context& ctx);
  acquisitionStoreFile snapshot();

 private:
  void appendLocked(const std::string& name);
  acquisitionConsent choiceLocked();
  // Applies the current choice; true when the store changed.
  bool applyChoiceLocked();
  base::Error persistLocked();
  // Reads "store.json"; a damaged one is set aside (or, failing that, kept and never written).
  void loadLocked();
  void signal();
  void run(base::Context ctx);
  void finishBatch(const std::vector<std::string>& ids, const base::Error& err);
  base::Time Now() const;

  AcquisitionOptions o_;
  std::mutex mu_;
  acquisitionStoreFile store_;
  bool started_ = false;
  bool keepDamagedFile_ = false;
  bool active_ = false;
  // This start's launch waits for the user's choice to be recorded.
  bool launchOwed_ = false;
  analyticsSignal wake_;
  std::optional<base::CancelableContext> sender_;
  Unsubscribe unsubscribe_;
  std::thread thread_;
};

std::unique_ptr<AcquisitionService> NewAcquisitionService(const std::string& apiBaseURL, AuthStateSource* authState,
                                                          AccessTokenProvider* tokens);

}  // namespace ombrel::app
