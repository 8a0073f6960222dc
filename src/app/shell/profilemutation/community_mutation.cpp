// The App's side of community game changes: the transaction that keeps the running profile
// off changing content, and the emergency stop of a quarantined game.
#include "app/shell/app.h"

#include "app/profiles/profile_store.h"
#include "app/shell/profilemutation/profile_runtime.h"
#include "base/trim.h"

namespace ombrel::app {

using base::Error;

Error App::mutateCommunityGame(const std::string& gameID, const std::vector<std::string>& confirmActions,
                               const std::function<Error()>& change, const std::function<Error()>& undo) {
  std::lock_guard lock(profileTransitionMu);
  if (!profileService) return Error::New("profile service unavailable");
  std::string paused;
  if (profileRuntime) {
    const std::string running = runtimeProfileID(profileRuntime.get(), storedActiveProfileID());
    if (!running.empty()) {
      auto p = profileService->GetProfile(running);
      if (p && base::TrimUnicodeSpace(p->GameID) == gameID) paused = running;
    }
  }
  if (!paused.empty()) {
    if (Error err = profileRuntime->SetProfile("")) return base::Wrap(err, "cannot safely pause game runtime");
  }
  auto resume = [&]() -> Error { return paused.empty() ? Error{} : profileRuntime->SetProfile(paused); };

  std::vector<Profile> safety;
  for (const Profile& p : profileService->GetProfiles())
    if (p.GameID == gameID)
      if (auto snap = profileService->coordinatorProfileSnapshot(p.ID)) safety.push_back(std::move(*snap));
  if (Error err = profileService->reconcileGamePackConfirmations(gameID, confirmActions)) {
    (void)resume();
    return base::Wrap(err, "persist community safety choices");
  }
  // Puts back each profile as it was before the reconciliation, under this same transaction.
  auto undoSafety = [&]() -> Error {
    std::vector<Error> errs;
    for (const Profile& p : safety) {
      auto now = profileService->coordinatorProfileSnapshot(p.ID);
      if (!now) continue;
      Profile restored = std::move(*now);
      restored.AlwaysConfirmActions = p.AlwaysConfirmActions;
      restored.PackConfirmationState = clonePackConfirmationState(p.PackConfirmationState);
      errs.push_back(profileService->restoreCoordinatorProfileSnapshot(restored));
    }
    return base::Join(std::move(errs));
  };

  if (Error err = change()) {
    Error safetyErr = undoSafety();
    Error resumed = resume();
    return base::Join(std::move(err), std::move(safetyErr), std::move(resumed));
  }
  if (runtimeEffectiveGameConfig) {
    auto config = runtimeEffectiveGameConfig(gameID);
    if (config && config->Disabled) return {};
  }
  Error reapplied = resume();
  if (!reapplied) return {};
  Error undone = undo();
  Error safetyErr = undoSafety();
  Error final;
  if (undone || safetyErr) {
    final = profileRuntime->SetProfile("");
    if (profileRuntimeListener* listener = runtimeListener()) final = base::Join(std::move(final), listener->Stop());
  } else {
    final = resume();
  }
  return base::Join(base::Wrap(reapplied, "community update runtime refresh failed"), std::move(undone),
                    std::move(safetyErr), std::move(final));
}

Error App::stopCommunityGame(const std::string& gameID) {
  std::lock_guard lock(profileTransitionMu);
  if (!profileRuntime || !profileService) return {};
  const std::string running = runtimeProfileID(profileRuntime.get(), storedActiveProfileID());
  if (running.empty()) return {};
  auto p = profileService->GetProfile(running);
  if (!p || base::TrimUnicodeSpace(p->GameID) != gameID) return {};
  Error stopped;
  if (profileRuntimeListener* listener = runtimeListener()) stopped = listener->Stop();
  return base::Join(std::move(stopped), profileRuntime->SetProfile(""));
}

}  // namespace ombrel::app
