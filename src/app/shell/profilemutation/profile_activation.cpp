// Activation and deactivation: the store's active profile and the engine's running profile
// change together, and a failed step puts both (and the engine's running state) back.
#include <nlohmann/json.hpp>

#include "app/profiles/profile_store.h"
#include "app/shell/app.h"
#include "app/shell/gamedetection/game_association_key.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr char kServicesMissing[] = "profile activation services not initialized";
constexpr char kListenerMissing[] = "profile listener lifecycle not initialized";

bool idle(profileRuntimeState& state) { return state.GetState().State == engine::EngineState::kIdle; }

// What a transition puts back when it fails.
struct transitionUndo {
  bool wasRunning = false;
  std::string storedActiveID{};
  std::string runtimeID{};
};

transitionUndo captureTransition(profileRuntimeListener& listener, profileRuntime* runtime,
                                 std::string storedActiveID) {
  transitionUndo undo{.wasRunning = !idle(listener), .storedActiveID = std::move(storedActiveID)};
  undo.runtimeID = runtimeProfileID(runtime, undo.storedActiveID);
  return undo;
}

// The last undo step of both transitions: an engine that ran and stopped runs again.
base::Error restoreListener(profileRuntimeListener& listener, const transitionUndo& undo) {
  if (!undo.wasRunning || !idle(listener)) return {};
  return base::Wrap(listener.startProfileListener(), "restore listener");
}

}  // namespace

profileRuntimeListener* App::runtimeListener() const {
  return dynamic_cast<profileRuntimeListener*>(parts_.profileRuntime.get());
}

std::string App::storedActiveProfileID() const { return parts_.profileService->ActiveProfileID(); }

base::Error App::restoreStoredProfile(const std::string& id) {
  base::Error err = id.empty() ? parts_.profileService->ClearActiveProfile() : parts_.profileService->SetActiveProfile(id);
  return base::Wrap(std::move(err), "restore stored profile");
}

base::Error App::gamePackGate(const std::string& gameID) const {
  std::optional<EffectiveGameConfig> config;
  if (parts_.runtimeEffectiveGameConfig) config = parts_.runtimeEffectiveGameConfig(gameID);
  if (config && config->Disabled &&
      (config->Source == "local" || config->Source == "community" || config->ContentAuthority)) {
    return base::Error::New(
        "this game pack is unavailable or withdrawn; restore a safe release before activation");
  }
  if (gameID.starts_with("community-") && !(config && config->ContentAuthority)) {
    return base::Error::New("community game pack is not installed");
  }
  return {};
}

base::Error App::activateProfileLocked(const std::string& profileID) {
  const std::string id(base::TrimUnicodeSpace(profileID));
  if (id.empty()) return base::Error::New("profile is required");
  if (!parts_.profileService || !parts_.profileRuntime) return base::Error::New(kServicesMissing);
  // Only its game and name are needed here: a large profile's whole copy would cost as much as
  // the runtime's own reads of it.
  std::optional<ProfileSummary> profile = parts_.profileService->GetProfileSummary(id);
  if (!profile) return base::Error::Format("profile not found: {}", id);
  TRY(gamePackGate(profile->GameID));
  const std::string profileName = std::move(profile->Name);
  profileRuntimeListener* listener = runtimeListener();
  if (!listener) return base::Error::New(kListenerMissing);

  const transitionUndo undo = captureTransition(*listener, parts_.profileRuntime.get(), storedActiveProfileID());
  auto rollback = [&] {
    std::vector<base::Error> errs;
    errs.push_back(restoreStoredProfile(undo.storedActiveID));
    // The listener may have been started by this activation.
    if (!undo.wasRunning) errs.push_back(base::Wrap(listener->Stop(), "restore stopped listener"));
    errs.push_back(base::Wrap(parts_.profileRuntime->SetProfile(undo.runtimeID), "restore runtime profile"));
    errs.push_back(restoreListener(*listener, undo));
    return base::Join(std::move(errs));
  };

  if (base::Error err = parts_.profileService->SetActiveProfile(id)) return base::Join(err, rollback());
  if (base::Error err = parts_.profileRuntime->SetProfile(id)) return base::Join(err, rollback());
  // Read again: setting the profile may have changed whether the engine runs.
  if (idle(*listener)) {
    if (base::Error err = listener->startProfileListener()) {
      return base::Join(base::Wrap(err, "start profile listener"), rollback());
    }
  }
  profileProcessGeneration += 1;
  observedRunningProfileID.clear();
  if (parts_.activeProfileObserver) parts_.activeProfileObserver(profileName);
  return {};
}

base::Error App::ActivateProfile(const std::string& profileID) {
  std::lock_guard lk(profileTransitionMu);
  TRY(activateProfileLocked(profileID));
  suppressedAutoGameKey.clear();  // an explicit activation lifts the suppression
  // ...and the game being played must not switch the user's choice back while it lasts.
  manualActivationHoldPending = true;
  manualActivationHeldGameKey = frontGameKey;
  manualActivationHeldPID = frontGamePID;
  return {};
}

base::Error App::deactivateProfileLocked() {
  if (!parts_.profileService || !parts_.profileRuntime) return base::Error::New(kServicesMissing);
  profileRuntimeListener* listener = runtimeListener();
  if (!listener) return base::Error::New(kListenerMissing);

  const transitionUndo undo = captureTransition(*listener, parts_.profileRuntime.get(), storedActiveProfileID());
  auto rollback = [&] {
    // A braced list runs the steps in their order.
    return base::Join(std::vector<base::Error>{
        restoreStoredProfile(undo.storedActiveID),
        base::Wrap(parts_.profileRuntime->SetProfile(undo.runtimeID), "restore runtime profile"),
        restoreListener(*listener, undo)});
  };

  if (base::Error err = parts_.profileService->ClearActiveProfile()) return base::Join(err, rollback());
  if (base::Error err = listener->Stop()) return base::Join(base::Wrap(err, "stop profile listener"), rollback());
  if (base::Error err = parts_.profileRuntime->SetProfile("")) return base::Join(err, rollback());
  observedRunningProfileID.clear();
  profileProcessGeneration += 1;
  if (parts_.activeProfileObserver) parts_.activeProfileObserver("");
  return {};
}

base::Error App::DeactivateProfile() {
  std::lock_guard lk(profileTransitionMu);
  std::optional<Profile> before;
  if (parts_.profileService) {
    if (std::string id = storedActiveProfileID(); !id.empty()) before = parts_.profileService->GetProfile(id);
  }
  TRY(deactivateProfileLocked());
  endManualActivationHoldLocked();
  // The game still in front must not switch the profile straight back on.
  if (before) suppressedAutoGameKey = gameAssociationMapKey(before->AccountID, profileAssociationGameKey(*before));
  return {};
}

}  // namespace ombrel::app
