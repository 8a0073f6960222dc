// New profiles: plain, game profiles (set up for automatic switching when the game starts),
// and the ensured profile of a supported game.
#include "app/profiles/profile_store.h"
#include "base/errors/barrier.h"
#include "base/text/unicode.h"
#include "engine/tts/voices/voice_catalogue.h"

namespace ombrel::app {

Profile ProfileService::newProfile(const std::string& name, const std::string& game,
                                   const std::string& game_id, const profileViewerScope& scope) {
  const std::string now = profileTimestamp();
  Profile p;
  p.ID = generateUUID();
  p.Name = name;
  p.Game = game;
  p.WakeWord = "Hey Ombrel";
  p.VoiceID = tts::kDefaultVoiceID;
  p.FeedbackMode = "spoken";
  p.CreatedAt = now;
  p.UpdatedAt = now;
  p.AutoSwitchMode = "disabled";
  p.IncludeGameDefaults = true;
  p.AutoListen = true;
  p.PttReleaseDelay = 200;
  p.SequenceInterruptionMode = "halt";
  p.SniperCaptureMode = "overlay";
  p.SniperQuickWidth = 400;
  p.SniperQuickHeight = 400;
  p.CacheWarmingEnabled = true;
  p.BindingExecutionTimings = {.InstantPressMs = 25, .ShortPressMs = 80, .LongPressMs = 2000};
  p.WaitForTTS = true;
  p.StopSequenceOnNewAction = true;
  p.AlwaysConfirmActions = defaultConfirmActionsForGame(games_, game_id);
  p.PackConfirmationState = PackConfirmationState{.Defaults = p.AlwaysConfirmActions, .Overrides = {}};
  p.GameID = game_id;
  if (isCustomGameID(game_id)) p.GameAssociationID = "custom:" + p.ID;
  if (scope.authenticated) p.AccountID = !scope.userEmail.empty() ? scope.userEmail : scope.userID;
  return p;
}

void ProfileService::recordCreated(const std::string& game_id) {
  if (productAnalytics_) productAnalytics_(game_id);
  if (anonymousStatistics_) anonymousStatistics_(game_id);
  if (!acquisition_) return;
  std::lock_guard lk(tasksMu_);
  tasks_.emplace_back(base::JThread("Profiles", [record = acquisition_] { record("profile_created"); }));
}

base::Result<Profile> ProfileService::addCreatedLocked(Profile p, const std::string& game_id) {
  profiles_.push_back(p);
  if (base::Error err = saveToDisk()) {
    profiles_.pop_back();
    return base::Fail(std::move(err));
  }
  recordCreated(game_id);
  return p;
}

base::Result<Profile> ProfileService::CreateProfile(const std::string& name, const std::string& game,
                                                    const std::string& game_id) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  return addCreatedLocked(newProfile(name, game, game_id, viewerScope()), game_id);
}

base::Result<Profile> ProfileService::createGameProfileLocked(
    const std::string& name, const std::string& game, const std::string& game_id,
    const std::vector<std::string>& confirm_actions) {
  Profile p = newProfile(name, game, game_id, viewerScope());
  if (static_cast<const std::vector<std::string>&>(p.AlwaysConfirmActions) != confirm_actions) {
    // Actions other than the game's defaults count as the user's edit, so that a later
    // reconciliation with those defaults keeps them.
    const Profile built = cloneProfileForCoordinator(p);
    p.AlwaysConfirmActions = NullableList<std::string>(confirm_actions);
    recordProfileConfirmationEdit(p, built, games_);
  }
  p.AutoSwitchMode = "process_start";
  p.AutomaticDiscoveryConfigured = true;
  p.LinkedExecutables = NullableList<LinkedExecutable>();
  return addCreatedLocked(std::move(p), game_id);
}

base::Result<GameProfileResult> ProfileService::CreateGameProfile(
    const std::string& name, const std::string& game, const std::string& game_id,
    const std::vector<std::string>& executables) {
  NullableList<std::string> confirm;
  {
    std::shared_lock lk(mu_);
    confirm = defaultConfirmActionsForGame(games_, game_id);
  }
  return createGameProfileWithConfirmActions(name, game, game_id, executables, confirm);
}

base::Result<GameProfileResult> ProfileService::createGameProfileWithConfirmActions(
    const std::string& name, const std::string& game, const std::string& game_id,
    const std::vector<std::string>& /*executables*/, const std::vector<std::string>& confirm_actions) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  Profile p = TRY(createGameProfileLocked(name, game, game_id, confirm_actions));
  return GameProfileResult{std::move(p), true};
}

base::Result<GameProfileResult> ProfileService::ensureGameProfile(
    const std::string& name, const std::string& game, const std::string& game_id,
    const std::vector<std::string>& executables, const std::vector<std::string>& preferred_ids) {
  NullableList<std::string> confirm;
  {
    std::shared_lock lk(mu_);
    confirm = defaultConfirmActionsForGame(games_, game_id);
  }
  return ensureGameProfileWithConfirmActions(name, game, game_id, executables, confirm,
                                             preferred_ids);
}

base::Result<GameProfileResult> ProfileService::ensureGameProfileWithConfirmActions(
    const std::string& name, const std::string& game, const std::string& game_id,
    const std::vector<std::string>& /*executables*/, const std::vector<std::string>& confirm_actions,
    const std::vector<std::string>& preferred_ids) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const profileViewerScope scope = viewerScope();
  const std::string preferred =
      preferred_ids.empty() ? "" : std::string(base::TrimUnicodeSpace(preferred_ids.front()));
  Profile* found = nullptr;
  for (Profile& p : profiles_) {
    if (p.GameID == game_id && canReadProfileLocked(scope, p) &&
        (preferred.empty() || p.ID == preferred)) {
      found = &p;
      break;
    }
  }
  if (found) {
    const Profile untouched = cloneProfileForCoordinator(*found);
    Profile candidate = cloneProfileForCoordinator(*found);
    if (!canWriteProfileLocked(candidate, scope)) {
      return base::Failf("profile not found: {}", found->ID);
    }
    if (candidate.AutomaticDiscoveryConfigured) {
      // Nothing is stored, not even an owner the write rule just claimed.
      return GameProfileResult{sanitizeProfileLinkedExecutablesForRead(untouched), false};
    }
    candidate.AutoSwitchMode = "process_start";
    candidate.AutomaticDiscoveryConfigured = true;
    candidate.UpdatedAt = profileTimestamp();
    *found = candidate;
    if (base::Error err = saveToDisk()) {
      *found = untouched;
      return base::Fail(std::move(err));
    }
    return GameProfileResult{sanitizeProfileLinkedExecutablesForRead(candidate), false};
  }
  if (!preferred.empty()) return base::Failf("profile not found: {}", preferred);
  Profile p = TRY(createGameProfileLocked(name, game, game_id, confirm_actions));
  return GameProfileResult{std::move(p), true};
}

}  // namespace ombrel::app
