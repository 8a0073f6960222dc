// First-run setup: the user's microphone and active profile applied as one transaction, kept
// only when the engine's readiness report agrees with them; the setup status; and the
// reconciliation of settings written before the setup state existed.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "app/profiles/profile_store.h"
#include "app/settings/settings_service.h"
#include "app/shell/app.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

// The game library's configuration of a game, when setup may use it.
std::optional<SetupGameConfig> usableGameConfig(SetupGameConfigs& games, const std::string& gameID) {
  auto config = games.GetGameConfig(gameID);
  if (!config || !config->VisibleInClient || !config->AvailableForProfiles) return std::nullopt;
  return *config;
}

bool profileCanCompleteSetup(const Profile* p, SetupGameConfigs* games) {
  if (!p) return false;
  for (const LinkedExecutable& link : p->LinkedExecutables) {
    if (!base::TrimUnicodeSpace(link.name).empty() || !base::TrimUnicodeSpace(link.path).empty()) return true;
  }
  if (isCustomGameID(p->GameID)) return false;
  if (!games) return true;
  return usableGameConfig(*games, std::string(base::TrimUnicodeSpace(p->GameID))).has_value();
}

SetupProfileCandidate setupProfileEligibility(const Profile& p, SetupGameConfigs* games) {
  SetupProfileCandidate c{.ID = p.ID, .Name = p.Name, .Game = p.Game, .GameID = p.GameID};
  if (profileCanCompleteSetup(&p, games)) {
    c.Eligible = true;
    c.Reason = "Ready to use";
  } else if (isCustomGameID(p.GameID)) {
    c.Reason = "Link an executable before using this profile";
  } else {
    c.Reason = "The game configuration is no longer available";
  }
  return c;
}

bool readinessMatchesConfiguration(const SetupReadiness& r, const std::string& profileID,
                                   const std::string& micID) {
  const std::string active(base::TrimUnicodeSpace(r.ActiveProfileID));
  return r.Ready && r.ListenerReady && r.BindingsReady && !active.empty() && active == profileID &&
         std::string(base::TrimUnicodeSpace(r.LiveMicDeviceID)) == micID;
}

}  // namespace

base::Result<std::vector<SetupProfileCandidate>> App::ListSetupProfiles() {
  if (!parts_.profileService) return base::Failf("profile service not initialized");
  if (base::Error err = parts_.profileService->profileLoadError()) return base::Fail(base::Wrap(err, "load existing profiles"));
  std::vector<SetupProfileCandidate> out;
  for (const Profile& p : parts_.profileService->GetProfiles()) out.push_back(setupProfileEligibility(p, parts_.gameConfigService.get()));
  return out;
}

// The profile, repaired into a supported-game profile first when its game allows it.
static base::Result<Profile> ensureProfileCanCompleteSetup(const Profile& profile, ProfileService* store,
                                                           SetupGameConfigs* games) {
  Profile p = profile;
  const std::string gameID(base::TrimUnicodeSpace(p.GameID));
  if (!isCustomGameID(gameID) && games && store) {
    if (auto config = usableGameConfig(*games, gameID)) {
      auto repaired = store->ensureGameProfile(p.Name, config->Name, config->ID, config->AssociatedApps, {p.ID});
      if (!repaired) return base::Fail(base::Wrap(repaired.error(), "repair supported-game profile"));
      p = repaired->profile;
    }
  }
  if (!profileCanCompleteSetup(&p, games)) {
    return base::Failf("profile needs an executable link or supported-game recovery path");
  }
  return p;
}

std::pair<SetupOutcome, base::Error> App::ConfigureSetup(const ConfigureSetupRequest& request) {
  std::lock_guard lk(profileTransitionMu);
  if (!parts_.settingsService) {
    return {{.State = std::string(kSetupStateNotStarted), .RecoveryRequired = true},
            base::Error::New("settings service not initialized")};
  }
  auto failed = [&](base::Error err, SetupReadiness readiness = {}) -> std::pair<SetupOutcome, base::Error> {
    return {{.State = parts_.settingsService->GetSetupState(), .Readiness = std::move(readiness), .RecoveryRequired = true},
            std::move(err)};
  };
  if (request.Defer) {
    if (base::Error err = parts_.settingsService->setSetupState(kSetupStateDeferred)) return failed(err);
    return {{.State = std::string(kSetupStateDeferred), .RecoveryRequired = true}, {}};
  }
  if (!parts_.profileService || !parts_.profileRuntime) return failed(base::Error::New("profile services not initialized"));
  auto* capture = dynamic_cast<profileRuntimeCapture*>(parts_.profileRuntime.get());
  if (!capture) return failed(base::Error::New("live microphone control is not initialized"));

  const std::string mic(base::TrimUnicodeSpace(request.MicDeviceID));
  const std::string output(base::TrimUnicodeSpace(request.OutputDeviceID));
  if (mic.empty()) return failed(base::Error::New("a microphone is required"));

  // The setup profiles: the created ones (trimmed, first occurrence kept), else all visible.
  const std::vector<Profile> visible = parts_.profileService->GetProfiles();
  std::vector<std::string> ids;
  for (const std::string& raw : request.CreatedProfileIDs) {
    std::string id(base::TrimUnicodeSpace(raw));
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  if (ids.empty()) {
    for (const Profile& p : visible) ids.push_back(p.ID);
  }
  std::vector<Profile> setupProfiles;
  for (const std::string& id : ids) {
    auto it = std::find_if(visible.begin(), visible.end(), [&](const Profile& p) { return p.ID == id; });
    if (it == visible.end()) return failed(base::Error::Format("profile not found: {}", id));
    setupProfiles.push_back(*it);
  }
  if (setupProfiles.empty()) return failed(base::Error::New("at least one profile is required"));

  const std::string activeID(base::TrimUnicodeSpace(request.ActiveProfileID));
  if (activeID.empty()) return failed(base::Error::New("an active profile is required"));
  if (std::find(ids.begin(), ids.end(), activeID) == ids.end()) {
    return failed(base::Error::New("active profile must be one of the setup profiles"));
  }

  // Profiles that cannot be repaired stay as they are, as long as one can.
  std::vector<base::Error> repairErrors;
  bool anyUsable = false;
  for (const Profile& p : setupProfiles) {
    auto repaired = ensureProfileCanCompleteSetup(p, parts_.profileService.get(), parts_.gameConfigService.get());
    if (repaired) {
      anyUsable = true;
    } else {
      repairErrors.push_back(repaired.error());
    }
  }
  if (!anyUsable) {
    repairErrors.insert(repairErrors.begin(), base::Error::New("at least one usable profile is required"));
    return failed(base::Join(std::move(repairErrors)));
  }

  const Settings previousSettings = parts_.settingsService->GetSettings();
  const std::string previousDevice = capture->CaptureDeviceID();
  auto* state = dynamic_cast<profileRuntimeState*>(parts_.profileRuntime.get());
  const bool wasListening = state && state->GetState().State == engine::EngineState::kListening;
  const std::string storedActiveID = storedActiveProfileID();
  const std::string runtimeID = runtimeProfileID(parts_.profileRuntime.get(), storedActiveID);
  bool micChanged = false, settingsSaved = false, activated = false;
  auto rollback = [&] {
    std::vector<base::Error> errs;
    if (activated) {
      errs.push_back(base::Wrap(parts_.profileRuntime->SetProfile(runtimeID), "restore runtime profile"));
      errs.push_back(restoreStoredProfile(storedActiveID));
    }
    if (micChanged) {
      auto* stopper = dynamic_cast<profileRuntimeStopper*>(parts_.profileRuntime.get());
      if (wasListening || !previousDevice.empty() || !stopper) {
        errs.push_back(base::Wrap(capture->SetCaptureDevice(previousDevice), "restore setup microphone"));
      } else {
        // Setting the microphone started the engine: stop it again.
        errs.push_back(base::Wrap(stopper->Stop(), "stop recovered setup listener"));
      }
    }
    if (settingsSaved) {
      errs.push_back(base::Wrap(parts_.settingsService->UpdateSettings(previousSettings), "restore setup settings"));
    }
    return base::Join(std::move(errs));
  };

  if (base::Error err = capture->SetCaptureDevice(mic)) return failed(err);
  micChanged = mic != previousDevice;

  Settings next = previousSettings;
  next.Audio.MicDeviceID = mic;
  if (!output.empty()) next.Audio.OutputDeviceID = output;
  if (base::Error err = parts_.settingsService->UpdateSettings(next)) return failed(base::Join(err, rollback()));
  settingsSaved = true;

  if (base::Error err = activateProfileLocked(activeID)) return failed(base::Join(err, rollback()));
  activated = true;

  SetupReadiness readiness = parts_.setupReadiness ? parts_.setupReadiness() : unavailableSetupReadiness();
  if (!readinessMatchesConfiguration(readiness, activeID, mic)) {
    base::Error err = base::Error::New("listener, profile, bindings and microphone readiness did not agree");
    return failed(base::Join(err, rollback()), std::move(readiness));
  }
  if (base::Error err = parts_.settingsService->setSetupState(kSetupStateConfigured)) {
    return failed(base::Join(err, rollback()), std::move(readiness));
  }
  std::string running = readiness.ActiveProfileID;
  return {{.State = std::string(kSetupStateConfigured),
           .Readiness = std::move(readiness),
           .ActiveProfileID = std::move(running),
           .RecoveryRequired = false},
          {}};
}

SetupOutcome App::getSetupStatusLocked() {
  if (!parts_.settingsService) return {.State = std::string(kSetupStateNotStarted), .RecoveryRequired = true};
  std::string state = parts_.settingsService->GetSetupState();
  if (!parts_.settingsService->hasExplicitSetupState()) {
    if (reconcileLegacySetupLocked()) return {.State = state, .RecoveryRequired = true};
    state = parts_.settingsService->GetSetupState();
  }
  if (state == kSetupStateConfigured) {
    SetupReadiness readiness = parts_.setupReadiness ? parts_.setupReadiness() : unavailableSetupReadiness();
    const bool ready = readiness.Ready;
    std::string running(base::TrimUnicodeSpace(readiness.ActiveProfileID));
    return {.State = state, .Readiness = std::move(readiness), .ActiveProfileID = std::move(running),
            .RecoveryRequired = !ready};
  }
  return {.State = state, .RecoveryRequired = state == kSetupStateDeferred};
}

SetupOutcome App::GetSetupStatus() {
  std::lock_guard lk(profileTransitionMu);
  return getSetupStatusLocked();
}

base::Error App::reconcileLegacySetupLocked() {
  if (!parts_.settingsService || parts_.settingsService->hasExplicitSetupState() || !parts_.profileService) return {};
  if (base::Error err = parts_.profileService->profileLoadError()) return base::Wrap(err, "load legacy setup profiles");
  if (!parts_.profileService->GetProfiles().empty()) {
    return base::Wrap(parts_.settingsService->establishSetupProvenance(kSetupStateConfigured),
                      "persist legacy setup authority");
  }
  if (parts_.profileService->storedProfileCount() == 0) {
    return parts_.settingsService->establishSetupProvenance(parts_.settingsService->GetSetupState());
  }
  // Profiles of another account only: the state stays implicit until that account returns.
  return {};
}

base::Error App::reconcileLegacySetup() {
  std::lock_guard lk(profileTransitionMu);
  return reconcileLegacySetupLocked();
}

}  // namespace ombrel::app
