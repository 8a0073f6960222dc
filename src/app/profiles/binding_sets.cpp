// Binding sets of a profile: named groups of its binding files, one of them active.
#include <algorithm>

#include "app/profiles/profile_store.h"

namespace ombrel::app {
namespace {

// Empty texts and repeats dropped, in the order of first appearance; never absent.
NullableList<std::string> cleanCategories(const std::vector<std::string>& given) {
  NullableList<std::string> out;
  for (const std::string& c : given) {
    if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

BindingSet* findSet(Profile& p, const std::string& id) {
  for (BindingSet& s : p.BindingSets) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

}  // namespace

std::vector<BindingSet> ProfileService::GetBindingSets(const std::string& profile_id) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (const Profile& p : profiles_) {
    if (p.ID == profile_id && canReadProfileLocked(scope, p)) return p.BindingSets;
  }
  return {};
}

std::vector<std::string> ProfileService::GetAvailableCategories(const std::string& profile_id) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (const Profile& p : profiles_) {
    if (p.ID != profile_id || !canReadProfileLocked(scope, p)) continue;
    std::vector<std::string> all;
    for (const BindingSet& s : p.BindingSets) all.insert(all.end(), s.Categories.begin(), s.Categories.end());
    return cleanCategories(all);
  }
  return {};
}

// The frame of the changing operations: find and claim the profile, change it, stamp, save;
// a failed save puts the profile back as it was (the claim included). change's own failure
// returns at once, without saving.
base::Error ProfileService::changeProfileLocked(const std::string& profile_id,
                                                const std::function<base::Error(Profile&)>& change) {
  const profileViewerScope scope = viewerScope();
  Profile* slot = findLocked(profile_id);
  if (!slot) return base::Error::Format("profile not found: {}", profile_id);
  Profile undo = cloneProfileForCoordinator(*slot);
  Profile owner = cloneProfileForCoordinator(*slot);
  if (!canWriteProfileLocked(owner, scope)) return base::Error::Format("profile not found: {}", profile_id);
  slot->AccountID = owner.AccountID;
  TRY(change(*slot));
  slot->UpdatedAt = profileTimestamp();
  base::Error err = saveToDisk();
  if (err) *slot = std::move(undo);
  return err;
}

base::Result<BindingSet> ProfileService::CreateBindingSet(const std::string& profile_id,
                                                          const BindingSet& set) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  BindingSet stored{.ID = generateUUID(),
                    .Name = set.Name,
                    .Description = set.Description,
                    .Priority = set.Priority,
                    .Categories = cleanCategories(set.Categories)};
  base::Error err = changeProfileLocked(profile_id, [&](Profile& p) -> base::Error {
    p.BindingSets.push_back(stored);
    return {};
  });
  if (err) return base::Fail(std::move(err));
  return stored;
}

base::Error ProfileService::UpdateBindingSet(const std::string& profile_id, const BindingSet& set) {
  if (set.ID.empty()) return base::Error::New("binding set ID is required");
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  return changeProfileLocked(profile_id, [&](Profile& p) -> base::Error {
    BindingSet* found = findSet(p, set.ID);
    if (!found) return base::Error::Format("binding set not found: {}", set.ID);
    *found = BindingSet{.ID = set.ID,
                        .Name = set.Name,
                        .Description = set.Description,
                        .Priority = set.Priority,
                        .Categories = cleanCategories(set.Categories)};
    return {};
  });
}

base::Error ProfileService::DeleteBindingSet(const std::string& profile_id, const std::string& set_id) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  return changeProfileLocked(profile_id, [&](Profile& p) -> base::Error {
    BindingSet* found = findSet(p, set_id);
    if (!found) return base::Error::Format("binding set not found: {}", set_id);
    p.BindingSets.erase(p.BindingSets.begin() + (found - p.BindingSets.data()));
    for (BindingFile& f : p.BindingFiles) {
      if (f.BindingSetID == set_id) f.BindingSetID.clear();
    }
    if (p.ActiveBindingSetID == set_id) p.ActiveBindingSetID.clear();
    return {};
  });
}

base::Error ProfileService::SetActiveBindingSet(const std::string& profile_id, const std::string& set_id) {
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  return changeProfileLocked(profile_id, [&](Profile& p) -> base::Error {
    if (!set_id.empty() && !findSet(p, set_id)) {
      return base::Error::Format("binding set not found: {}", set_id);
    }
    p.ActiveBindingSetID = set_id;
    return {};
  });
}

}  // namespace ombrel::app
