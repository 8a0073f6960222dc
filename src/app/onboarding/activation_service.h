// The first-run onboarding ("First Start"): the persisted record in settings.json, its stages
// and their transition table, the status the UI reads, the step operation, the onboarding
// events, and the operations that skip, resume, complete, test the set-up profile once and
// keep the tour's versions. Every operation but RecordEvent holds mu from start to end,
// including the wait on the start-up gate and the file write. Lock order: mu, then the App's
// setup lock, then the settings service's lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/settings/settings.h"
#include "app/shell/gamesetup/setup_types.h"
#include "app/voiceengine/tooling/gateway_test_result.h"
#include "base/errors/error.h"

namespace ombrel::app {

class SettingsService;
class StartupGate;

struct ActivationStatus {
  int64_t Version = 0;
  std::string Stage;
  bool Required = false;
  bool Established = false;
  std::string SelectedGameID;
  std::vector<std::string> ProfileIDs;
  bool DemoCompleted = false;
  std::string AccountChoice;
  bool ReadyTestAttempted = false;
  bool OfferTour = false;
};
nlohmann::json ActivationStatusJson(const ActivationStatus& s);

struct ActivationAdvanceRequest {
  std::string Stage{};
  std::string SelectedGameID{};
  std::vector<std::string> ProfileIDs{};
  bool DemoCompleted = false;
  std::string AccountChoice{};
};
base::Error ReadJson(const nlohmann::json& j, ActivationAdvanceRequest& out);

struct TourState {
  int64_t Version = 1;
  int64_t CompletedVersion = 0;
  int64_t SkippedVersion = 0;
};
nlohmann::json TourStateJson(const TourState& t);

// What onboarding asks of the App's setup.
class activationSetupAuthority {
 public:
  virtual ~activationSetupAuthority() = default;
  virtual std::pair<SetupOutcome, base::Error> ConfigureSetup(const ConfigureSetupRequest& request) = 0;
  virtual SetupOutcome GetSetupStatus() = 0;
  // fn runs under the App's setup lock with the outcome read in that hold.
  virtual void WithSetupLocked(const std::function<void(const SetupOutcome&)>& fn) = 0;
};

// The one-time gateway command test as onboarding runs it: prepare, check, execute.
struct activationCommandTest {
  struct prepared {
    std::shared_ptr<void> preparation;  // opaque to onboarding
    std::optional<gatewayTestResult> refused;
  };
  std::function<prepared(const std::string& phrase, const std::string& profileID)> prepare;
  std::function<bool(const prepared&)> stillCurrent;
  std::function<gatewayTestResult(const prepared&)> execute;
};

struct ActivationServiceDeps {
  std::shared_ptr<SettingsService> settings;
  // A stored profile the current viewer may read, by exact ID; unset: no profile service.
  std::function<bool(const std::string& id)> profileExists;
  std::shared_ptr<activationSetupAuthority> setup;  // none: the operations that need it refuse
  activationCommandTest commandTest;                 // unset: the ready test refuses
  // Whether a first-party game may be chosen (controlled); unset: only "custom".
  std::function<bool(const std::string& gameID)> gameIsControlled;
  // The anonymous-statistics milestone recorder; unset: events are dropped.
  std::function<void(const std::string& milestone, const std::map<std::string, std::string>& props)>
      recordMilestone;
  StartupGate* startupGate = nullptr;
  bool forceFirstStart = false;
};

class ActivationService {
 public:
  explicit ActivationService(ActivationServiceDeps deps);

  base::Result<ActivationStatus> GetStatus();
  base::Result<ActivationStatus> Advance(const ActivationAdvanceRequest& request);
  void RecordEvent(const std::string& event, const std::string& packID, const std::string& result);

  base::Result<ActivationStatus> SkipOnboarding();
  base::Result<ActivationStatus> ResumeSetup();
  gatewayTestResult RunReadyProfileTest(const std::string& phrase);
  base::Result<ActivationStatus> Complete();
  base::Result<TourState> GetTourState();
  base::Result<TourState> SkipTour(int64_t version);
  base::Result<TourState> CompleteTour(int64_t version);

 private:
  base::Result<ActivationSettings> establishStatus();
  base::Error saveSettings(const ActivationSettings& record);
  base::Result<TourState> setTourVersion(int64_t version, bool completed);
  bool gameControlled(const std::string& gameID) const;

  ActivationServiceDeps deps_;
  std::mutex mu;
  bool forceFirstStartApplied = false;  // under mu
};

// The development switch OMBREL_FORCE_FIRST_START: "1", "on", "yes", "true" force it, "0",
// "no", "off", "false" keep it off; anything else forces it only on a development build.
bool developmentFirstStartEnabled(std::string_view value, std::string_view versionText);
bool activationTransitionAllowed(const std::string& from, const std::string& to);
std::vector<std::string> uniqueActivationProfileIDs(const std::vector<std::string>& ids);
ActivationStatus activationStatusOf(const ActivationSettings& record);

}  // namespace ombrel::app
