#include "app/onboarding/activation_service.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "app/settings/settings_service.h"
#include "app/shell/bridge/bridge_args.h"
#include "app/shell/lifecycle/startup_gate.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> kStages = {"welcome", "discovery", "demo",      "account", "audio",
                                                      "profile", "bindings",  "readiness", "ready",   "complete"};

constexpr std::array<std::string_view, 20> kEvents = {
    "onboarding_started",       "welcome_completed",
    "game_discovery_completed", "supported_game_detected",
    "onboarding_demo_started",  "onboarding_demo_resolution_succeeded",
    "onboarding_demo_noop",     "onboarding_demo_exhausted",
    "account_choice_viewed",    "free_account_selected",
    "existing_account_selected", "audio_setup_completed",
    "profile_setup_started",    "setup_ready",
    "ready_profile_test_started", "ready_profile_test_completed",
    "activation_completed",     "tour_started",
    "tour_skipped",             "tour_completed"};

bool knownStage(const std::string& s) { return std::find(kStages.begin(), kStages.end(), s) != kStages.end(); }


const char* kNoSettings = "settings service not initialized";
const char* kNoSetupAuthority = "setup authority not initialized";

}  // namespace

bool developmentFirstStartEnabled(std::string_view value, std::string_view versionText) {
  const std::string v = base::TrimLower(value);
  if (v == "1" || v == "on" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "no" || v == "off" || v == "false") return false;
  return base::TrimUnicodeSpace(versionText).starts_with("0.0.0-dev.");
}

bool activationTransitionAllowed(const std::string& from, const std::string& to) {
  if (from == to) return true;
  static const std::set<std::pair<std::string, std::string>> kAllowed = {
      {"welcome", "discovery"}, {"discovery", "demo"}, {"discovery", "account"}, {"demo", "account"},
      {"account", "audio"},     {"audio", "profile"},  {"profile", "bindings"},  {"profile", "readiness"},
      {"bindings", "readiness"}, {"readiness", "ready"}, {"ready", "profile"},  {"ready", "bindings"},
      {"ready", "readiness"}};
  return kAllowed.contains({from, to});
}

std::vector<std::string> uniqueActivationProfileIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& raw : ids) {
    std::string id(base::TrimUnicodeSpace(raw));
    if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

ActivationStatus activationStatusOf(const ActivationSettings& r) {
  ActivationStatus s;
  s.Version = r.Version;
  s.Stage = r.Stage;
  s.Required = r.Stage != "complete";
  s.Established = r.Established;
  s.SelectedGameID = r.SelectedGameID;
  s.ProfileIDs = r.ProfileIDs;
  s.DemoCompleted = r.DemoCompleted;
  s.AccountChoice = r.AccountChoice;
  s.ReadyTestAttempted = r.ReadyTestAttempted;
  s.OfferTour = r.Stage == "complete" && !r.Established && r.TourCompletedVersion <= 0 && r.TourSkippedVersion <= 0;
  return s;
}

constexpr auto JsonFieldsOf(const ActivationStatus*) {
  using R = ActivationStatus;
  using base::JsonKey;
  return std::tuple{JsonKey("version", &R::Version),
                    JsonKey("stage", &R::Stage),
                    JsonKey("required", &R::Required),
                    JsonKey("established", &R::Established),
                    JsonKey("selectedGameId", &R::SelectedGameID, base::kOmitIfEmpty),
                    JsonKey("profileIds", &R::ProfileIDs, base::kNullIfEmpty),
                    JsonKey("demoCompleted", &R::DemoCompleted),
                    JsonKey("accountChoice", &R::AccountChoice, base::kOmitIfEmpty),
                    JsonKey("readyTestAttempted", &R::ReadyTestAttempted),
                    JsonKey("offerTour", &R::OfferTour)};
}
constexpr auto JsonFieldsOf(const ActivationAdvanceRequest*) {
  using R = ActivationAdvanceRequest;
  using base::JsonKey;
  // A text or flag that is present must have its type (null included); the list may be null.
  using base::kNullRefused;
  return std::tuple{JsonKey("stage", &R::Stage, kNullRefused), JsonKey("selectedGameId", &R::SelectedGameID, kNullRefused),
                    JsonKey("profileIds", &R::ProfileIDs), JsonKey("demoCompleted", &R::DemoCompleted, kNullRefused),
                    JsonKey("accountChoice", &R::AccountChoice, kNullRefused)};
}
constexpr auto JsonFieldsOf(const TourState*) {
  using R = TourState;
  return std::tuple{base::JsonKey("version", &R::Version), base::JsonKey("completedVersion", &R::CompletedVersion),
                    base::JsonKey("skippedVersion", &R::SkippedVersion)};
}
void WriteJson(base::JsonWriter& w, const ActivationStatus& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const TourState& v) { base::WriteJsonRecord(w, v); }

json ActivationStatusJson(const ActivationStatus& s) { return RecordJson(s).value_or(json()); }
json TourStateJson(const TourState& t) { return RecordJson(t).value_or(json()); }

base::Error ReadJson(const json& j, ActivationAdvanceRequest& out) {
  if (!j.is_object()) return base::Error::New("activation advance request must be an object");
  return base::Wrap(engine::ReadJsonTable(j, out), "invalid activation advance request");
}

ActivationService::ActivationService(ActivationServiceDeps deps) : deps_(std::move(deps)) {}

bool ActivationService::gameControlled(const std::string& gameID) const {
  const std::string id(base::TrimUnicodeSpace(gameID));
  if (id.empty()) return true;
  if (id == "custom") return false;
  return deps_.gameIsControlled && deps_.gameIsControlled(id);
}

base::Error ActivationService::saveSettings(const ActivationSettings& record) {
  if (!deps_.settings) return base::Error::New(kNoSettings);
  if (base::Error err = deps_.settings->saveActivation(record)) return base::Wrap(err, "persist activation progress");
  return {};
}

base::Result<ActivationSettings> ActivationService::establishStatus() {
  if (deps_.startupGate) TRY(deps_.startupGate->Wait(base::Context::Background()));
  if (!deps_.settings) return base::Fail(base::Error::New(kNoSettings));
  const ActivationSettings stored = deps_.settings->GetSettings().Activation;
  if (deps_.forceFirstStart && !forceFirstStartApplied) {
    ActivationSettings fresh;
    fresh.Version = 1;
    fresh.Stage = "welcome";
    TRY(saveSettings(fresh));
    forceFirstStartApplied = true;
    return fresh;
  }
  if (stored.Version == 1 && knownStage(stored.Stage)) return stored;
  const std::string state = deps_.settings->GetSetupState();
  ActivationSettings derived;
  derived.Version = 1;
  if (state == "configured") {
    derived.Stage = "complete";
    derived.Established = true;
  } else if (state == "deferred") {
    derived.Stage = "account";
    derived.Established = true;
  } else {
    derived.Stage = "welcome";
  }
  TRY(saveSettings(derived));
  return derived;
}

base::Result<ActivationStatus> ActivationService::GetStatus() {
  std::lock_guard lk(mu);
  return activationStatusOf(TRY(establishStatus()));
}

base::Result<ActivationStatus> ActivationService::Advance(const ActivationAdvanceRequest& req) {
  std::lock_guard lk(mu);
  ActivationSettings r = TRY(establishStatus());
  if (!knownStage(req.Stage) || req.Stage == "complete") return base::Fail(base::Error::New("invalid activation stage"));
  if (!activationTransitionAllowed(r.Stage, req.Stage)) {
    return base::Failf("invalid activation transition: {} to {}", r.Stage, req.Stage);
  }
  const std::string game(base::TrimUnicodeSpace(req.SelectedGameID));
  if (!game.empty()) {
    if (game != "custom" && !gameControlled(game)) {
      return base::Fail(base::Error::New("selected game is not available for activation"));
    }
    r.SelectedGameID = game;
  }
  const std::string choice(base::TrimUnicodeSpace(req.AccountChoice));
  if (!choice.empty()) {
    if (choice != "account" && choice != "guest") return base::Fail(base::Error::New("invalid activation account choice"));
    r.AccountChoice = choice;
  }
  if (req.DemoCompleted) r.DemoCompleted = true;
  if (!req.ProfileIDs.empty()) {
    std::vector<std::string> ids = uniqueActivationProfileIDs(req.ProfileIDs);
    if (!deps_.profileExists) return base::Fail(base::Error::New("profile service not initialized"));
    for (const std::string& id : ids) {
      if (!deps_.profileExists(id)) return base::Failf("activation profile not found: {}", id);
    }
    r.ProfileIDs = std::move(ids);
  }
  r.Stage = req.Stage;
  TRY(saveSettings(r));
  return activationStatusOf(r);
}

void ActivationService::RecordEvent(const std::string& event, const std::string& packID, const std::string& result) {
  if (!deps_.recordMilestone) return;
  if (std::find(kEvents.begin(), kEvents.end(), event) == kEvents.end()) return;
  static const std::set<std::string> kResults = {"", "success", "partial", "failure", "cancelled", "reused"};
  if (!kResults.contains(result)) return;
  std::map<std::string, std::string> props;
  const std::string pack(base::TrimUnicodeSpace(packID));
  if (!pack.empty() && gameControlled(pack)) props["pack_id"] = pack;
  if (!result.empty()) props["result"] = result;
  deps_.recordMilestone(event, props);
}

base::Result<ActivationStatus> ActivationService::SkipOnboarding() {
  std::lock_guard lk(mu);
  ActivationSettings r = TRY(establishStatus());
  if (r.Stage == "complete") return activationStatusOf(r);
  if (!deps_.setup) return base::Fail(base::Error::New(kNoSetupAuthority));
  auto [outcome, err] = deps_.setup->ConfigureSetup(ConfigureSetupRequest{.Defer = true});
  if (err) return base::Fail(base::Wrap(err, "defer setup"));
  if (outcome.State != "deferred") return base::Fail(base::Error::New("setup was not deferred"));
  r.Stage = "complete";
  r.Established = true;
  TRY(saveSettings(r));
  return activationStatusOf(r);
}

base::Result<ActivationStatus> ActivationService::ResumeSetup() {
  std::lock_guard lk(mu);
  ActivationSettings r = TRY(establishStatus());
  if (r.Stage != "complete") return activationStatusOf(r);
  if (!deps_.setup) return base::Fail(base::Error::New(kNoSetupAuthority));
  const SetupOutcome outcome = deps_.setup->GetSetupStatus();
  if (outcome.State == "configured" && outcome.Readiness.Ready) {
    return base::Fail(base::Error::New("setup is already complete"));
  }
  r.Stage = "account";
  r.Established = true;
  r.DemoCompleted = true;
  TRY(saveSettings(r));
  return activationStatusOf(r);
}

gatewayTestResult ActivationService::RunReadyProfileTest(const std::string& phrase) {
  activationCommandTest::prepared prepared;
  {
    std::lock_guard lk(mu);
    base::Result<ActivationSettings> established = establishStatus();
    if (!established) return gatewayTestFailure(established.error().Message());
    ActivationSettings r = *established;
    if (r.Stage != "ready") return gatewayTestFailure("activation is not ready for a profile test");
    if (r.AccountChoice != "account" || r.ProfileIDs.empty()) {
      return gatewayTestFailure("an account profile is required for the ready test");
    }
    if (r.ReadyTestAttempted) {
      gatewayTestResult f = gatewayTestFailure("the ready profile test has already been used");
      f.ReadyTestAttempted = true;
      return f;
    }
    if (!deps_.setup || !deps_.commandTest.prepare || !deps_.commandTest.stillCurrent ||
        !deps_.commandTest.execute) {
      return gatewayTestFailure("setup test authority not initialized");
    }
    const std::string profileID(base::TrimUnicodeSpace(r.ProfileIDs.front()));
    std::optional<gatewayTestResult> refusal;
    deps_.setup->WithSetupLocked([&](const SetupOutcome& outcome) {
      if (profileID.empty() || outcome.State != "configured" || !outcome.Readiness.ListenerReady ||
          base::TrimUnicodeSpace(outcome.Readiness.ActiveProfileID) != profileID) {
        refusal = gatewayTestFailure("selected profile no longer has setup test authority; review the profile and listener");
        refusal->ReadyTestAttempted = false;
        return;
      }
      prepared = deps_.commandTest.prepare(phrase, profileID);
      if (prepared.refused) {
        refusal = *prepared.refused;
        refusal->ReadyTestAttempted = false;
        return;
      }
      if (!deps_.commandTest.stillCurrent(prepared)) {
        refusal = gatewayTestFailure(
            "The signed-in account or the profile changed while the test was being prepared. Try the test again.");
        return;
      }
      r.ReadyTestAttempted = true;
      if (base::Error err = saveSettings(r)) refusal = gatewayTestFailure(err.Message());
    });
    if (refusal) return *refusal;
  }
  RecordEvent("ready_profile_test_started", "", "");
  gatewayTestResult result = deps_.commandTest.execute(prepared);
  result.ReadyTestAttempted = true;
  return result;
}

base::Result<ActivationStatus> ActivationService::Complete() {
  std::lock_guard lk(mu);
  ActivationSettings r = TRY(establishStatus());
  if (r.Stage != "ready") return base::Fail(base::Error::New("activation is not ready to complete"));
  if (!deps_.setup) return base::Fail(base::Error::New(kNoSetupAuthority));
  const std::string profileID =
      r.ProfileIDs.empty() ? std::string() : std::string(base::TrimUnicodeSpace(r.ProfileIDs.front()));
  if (profileID.empty()) return base::Fail(base::Error::New("selected setup profile is required"));
  base::Error err;
  deps_.setup->WithSetupLocked([&](const SetupOutcome& o) {
    const SetupReadiness& rd = o.Readiness;
    if (o.State != "configured" || !rd.Ready || !rd.ListenerReady || !rd.BindingsReady ||
        base::TrimUnicodeSpace(rd.ActiveProfileID) != profileID) {
      err = base::Error::New("selected profile does not have live setup authority");
      return;
    }
    r.Stage = "complete";
    if ((err = saveSettings(r))) return;
    RecordEvent("activation_completed", "", "success");
  });
  if (err) return base::Fail(err);
  return activationStatusOf(r);
}

base::Result<TourState> ActivationService::GetTourState() {
  std::lock_guard lk(mu);
  const ActivationSettings r = TRY(establishStatus());
  return TourState{1, r.TourCompletedVersion, r.TourSkippedVersion};
}

base::Result<TourState> ActivationService::setTourVersion(int64_t version, bool completed) {
  if (version != 1) return base::Fail(base::Error::New("unsupported tour version"));
  std::lock_guard lk(mu);
  ActivationSettings r = TRY(establishStatus());
  (completed ? r.TourCompletedVersion : r.TourSkippedVersion) = 1;
  TRY(saveSettings(r));
  return TourState{1, r.TourCompletedVersion, r.TourSkippedVersion};
}

base::Result<TourState> ActivationService::SkipTour(int64_t version) { return setTourVersion(version, false); }
base::Result<TourState> ActivationService::CompleteTour(int64_t version) { return setTourVersion(version, true); }

}  // namespace ombrel::app
