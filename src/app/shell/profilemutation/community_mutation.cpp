// The App's side of community game changes: the transaction that keeps the running profile
// off changing content, and the emergency stop of a quarantined game.
#include "app/shell/app.h"

#include "app/profiles/profile_store.h"
#include "app/shell/profilemutation/profile_runtime.h"
#include "base/text/trim.h"

namespace ombrel::app {

using base::Error;

Error App::mutateCommunityGame(const std::string& gameID, const std::vector<std::string>& confirmActions,
                               const std::function<Error()>& change, const std::function<Error()>& undo) {
  std::lock_guard lock(profileTransitionMu);
  if (!parts_.profileService) return Error::New("profile service unavailable");
  std::string paused;
  if (parts_.profileRuntime) {
    const std::string running = runtimeProfileID(parts_.profileRuntime.get(), storedActiveProfileID());
    if (!running.empty()) {
      auto p = parts_.profileService->GetProfile(running);
      if (p && base::TrimUnicodeSpace(p->GameID) == gameID) paused = running;
    }
  }
  if (!paused.empty()) {
    if (Error err = parts_.profileRuntime->SetProfile("")) return base::Wrap(err, "cannot safely pause game runtime");
  }
  auto resume = [&]() -> Error { return paused.empty() ? Error{} : parts_.profileRuntime->SetProfile(paused); };

  std::vector<Profile> safety;
  for (const Profile& p : parts_.profileService->GetProfiles())
    if (p.GameID == gameID)
      if (auto snap = parts_.profileService->coordinatorProfileSnapshot(p.ID)) safety.push_back(std::move(*snap));
  if (Error err = parts_.profileService->reconcileGamePackConfirmations(gameID, confirmActions)) {
    (void)resume();
    return base::Wrap(err, "persist community safety choices");
  }
  // Puts back each profile as it was before the reconciliation, under this same transaction.
  auto undoSafety = [&]() -> Error {
    std::vector<Error> errs;
    for (const Profile& p : safety) {
      auto now = parts_.profileService->coordinatorProfileSnapshot(p.ID);
      if (!now) continue;
      Profile restored = std::move(*now);
      restored.AlwaysConfirmActions = p.AlwaysConfirmActions;
      restored.PackConfirmationState = clonePackConfirmationState(p.PackConfirmationState);
      errs.push_back(parts_.profileService->restoreCoordinatorProfileSnapshot(restored));
    }
    return base::Join(std::move(errs));
  };

  if (Error err = change()) {
    Error safetyErr = undoSafety();
    Error resumed = resume();
    return base::Join(std::move(err), std::move(safetyErr), std::move(resumed));
  }
  if (parts_.runtimeEffectiveGameConfig) {
    auto config = parts_.runtimeEffectiveGameConfig(gameID);
    if (config && config->Disabled) return {};
  }
  Error reapplied = resume();
  if (!reapplied) return {};
  Error undone = undo();
  Error safetyErr = undoSafety();
  Error final;
  if (undone || safetyErr) {
    final = parts_.profileRuntime->SetProfile("");
    if (profileRuntimeListener* listener = runtimeListener()) final = base::Join(std::move(final), listener->Stop());
  } else {
    final = resume();
  }
  return base::Join(base::Wrap(reapplied, "community update runtime refresh failed"), std::move(undone),
                    std::move(safetyErr), std::move(final));
}

Error App::stopCommunityGame(const std::string& gameID) {
  std::lock_guard lock(profileTransitionMu);
  if (!parts_.profileRuntime || !parts_.profileService) return {};
  const std::string running = runtimeProfileID(parts_.profileRuntime.get(), storedActiveProfileID());
  if (running.empty()) return {};
  auto p = parts_.profileService->GetProfile(running);
  if (!p || base::TrimUnicodeSpace(p->GameID) != gameID) return {};
  Error stopped;
  if (profileRuntimeListener* listener = runtimeListener()) stopped = listener->Stop();
  return base::Join(std::move(stopped), parts_.profileRuntime->SetProfile(""));
}

}  // namespace ombrel::app
