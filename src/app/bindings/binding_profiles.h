// What the binding desktop service needs of the profile store and of the application's
// profile mutation coordinator: a profile's binding files and binding sets, read and changed.
// The start-up code wires adapters over the real store and the App.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/profile.h"
#include "base/errors/error.h"

namespace ombrel::app {

// BindingFile and BindingSet are the profile record's own (app/profiles/profile.h).

// The members of a profile that decide its bindings.
struct BindingProfile {
  std::string ID{};
  std::string GameID{};
  bool IncludeGameDefaults = false;
  int64_t GameDefaultsOrder = 0;
  std::string ActiveBindingSetID{};
  std::vector<BindingFile> BindingFiles{};
  std::vector<BindingSet> BindingSets{};
};

// The profile store's operations on bindings, with its account scope: profiles the signed-in
// account may not read are unknown.
class BindingProfileUpdater {
 public:
  virtual ~BindingProfileUpdater() = default;
  virtual std::optional<BindingProfile> GetProfile(const std::string& profile_id) = 0;
  virtual std::vector<BindingProfile> GetProfiles() = 0;
  // Replaces the stored profile's binding files and saves ("profile not found: %s").
  virtual base::Error UpdateBindingFiles(const std::string& profile_id,
                                         const std::vector<BindingFile>& files) = 0;
  virtual std::vector<BindingSet> GetBindingSets(const std::string& profile_id) = 0;
  virtual std::vector<std::string> GetAvailableCategories(const std::string& profile_id) = 0;
  // The stored set, with the new ID the store gave it.
  virtual base::Result<BindingSet> CreateBindingSet(const std::string& profile_id, const BindingSet& set) = 0;
  virtual base::Error UpdateBindingSet(const std::string& profile_id, const BindingSet& set) = 0;
  virtual base::Error DeleteBindingSet(const std::string& profile_id, const std::string& set_id) = 0;
  virtual base::Error SetActiveBindingSet(const std::string& profile_id, const std::string& set_id) = 0;
};

// The App's runtime-aware profile mutation: the running voice engine follows every change.
class bindingProfileMutationCoordinator {
 public:
  virtual ~bindingProfileMutationCoordinator() = default;
  // Updates only the named fields of the stored profile ("bindingFiles" here).
  virtual base::Error UpdateProfile(const BindingProfile& profile,
                                    const std::vector<std::string>& changed_fields) = 0;
  // Runs the mutation under the profile-transition lock and re-applies the profile to the
  // engine when it is the active one, restoring both on failure.
  virtual base::Error mutateProfileRuntimeAware(const std::string& profile_id,
                                                const std::function<base::Error()>& mutation) = 0;
};

}  // namespace ombrel::app
