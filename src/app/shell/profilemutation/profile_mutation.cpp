// Profile edits that the running engine follows: every edit of a profile that may be running
// goes through one coordinator, which re-applies it to the engine and puts the stored profile
// back when the engine refuses it.
#include <nlohmann/json.hpp>

#include "app/profiles/profile_fields.h"
#include "app/profiles/profile_store.h"
#include "app/shell/app.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

constexpr char kServicesMissing[] = "profile activation services not initialized";

}  // namespace

base::Error App::mutateProfileRuntimeAwareLocked(const std::string& profileID,
                                                 const std::function<base::Error()>& mutation) {
  if (!parts_.profileService || !parts_.profileRuntime) return base::Error::New(kServicesMissing);
  const std::string id(base::TrimUnicodeSpace(profileID));
  if (id.empty()) return base::Error::New("profile is required");
  if (!mutation) return base::Error::New("profile mutation is required");
  const std::optional<Profile> snapshot = parts_.profileService->coordinatorProfileSnapshot(id);
  if (!snapshot) return base::Error::Format("profile not found: {}", id);
  const std::string runtimeID = runtimeProfileID(parts_.profileRuntime.get(), storedActiveProfileID());
  const bool live = snapshot->Active || runtimeID == id;

  TRY(mutation());
  if (!live) return {};
  if (base::Error err = parts_.profileRuntime->SetProfile(id)) {
    // A braced list runs the undo steps in their order.
    return base::Join(std::vector<base::Error>{
        err, base::Wrap(parts_.profileService->restoreCoordinatorProfileSnapshot(*snapshot), "restore profile"),
        base::Wrap(parts_.profileRuntime->SetProfile(runtimeID), "restore runtime profile")});
  }
  return {};
}

base::Error App::mutateProfileRuntimeAware(const std::string& profileID,
                                           const std::function<base::Error()>& mutation) {
  std::lock_guard lk(profileTransitionMu);
  return mutateProfileRuntimeAwareLocked(profileID, mutation);
}

base::Error App::UpdateProfile(const Profile& profile, const std::vector<std::string>& changedFields) {
  if (changedFields.empty()) return base::Error::New("profile update requires changed fields");
  // An allow-list: a field added to the record stays out until it is given a decision.
  for (const std::string& field : changedFields) {
    if (!isEditableProfileField(field)) return base::Error::Format("profile field is not editable: {}", field);
  }
  TRY(mutateProfileRuntimeAware(profile.ID, [&] { return parts_.profileService->updateProfile(changedFields, profile); }));
  emit("ombrel:profile-updated", profile.ID);
  return {};
}

base::Error App::SetActiveBindingSet(const std::string& profileID, const std::string& bindingSetID) {
  return mutateProfileRuntimeAware(profileID, [&] {
    return parts_.profileService->SetActiveBindingSet(std::string(base::TrimUnicodeSpace(profileID)), bindingSetID);
  });
}

base::Error App::refreshProfileRuntime(const std::string& profileID, const std::function<void()>& prepare) {
  std::lock_guard lk(profileTransitionMu);
  if (!parts_.profileService || !parts_.profileRuntime) return base::Error::New(kServicesMissing);
  const std::string id(base::TrimUnicodeSpace(profileID));
  if (id.empty()) return base::Error::New("profile is required");
  const std::optional<Profile> profile = parts_.profileService->GetProfile(id);
  if (!profile) return base::Error::Format("profile not found: {}", id);
  if (prepare) prepare();
  if (!profile->Active && runtimeProfileID(parts_.profileRuntime.get(), "") != id) return {};
  return parts_.profileRuntime->SetProfile(id);
}

base::Error App::DeleteProfile(const std::string& profileID) {
  std::lock_guard lk(profileTransitionMu);
  if (!parts_.profileService || !parts_.profileRuntime) return base::Error::New(kServicesMissing);
  const std::string id(base::TrimUnicodeSpace(profileID));
  const std::optional<Profile> profile = parts_.profileService->GetProfile(id);
  if (!profile) return base::Error::Format("profile not found: {}", id);
  const std::string storedActiveID = storedActiveProfileID();
  const std::string runtimeID = runtimeProfileID(parts_.profileRuntime.get(), storedActiveID);
  // The same two steps whichever step failed, also when the runtime was not touched.
  auto rollback = [&] {
    return base::Join(std::vector<base::Error>{
        base::Wrap(parts_.profileRuntime->SetProfile(runtimeID), "restore runtime profile"),
        restoreStoredProfile(storedActiveID)});
  };

  if (profile->Active || runtimeID == id) {
    // The engine keeps running, without a profile.
    if (base::Error err = parts_.profileRuntime->SetProfile("")) return base::Join(err, rollback());
    if (base::Error err = parts_.profileService->ClearActiveProfile()) return base::Join(err, rollback());
  }
  if (base::Error err = parts_.profileService->DeleteProfile(id)) return base::Join(err, rollback());
  return {};
}

}  // namespace ombrel::app
