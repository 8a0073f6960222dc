// The projection of the game associations into profiles, the migration of legacy linked
// executables, and the conversion of a legacy custom game into a local game definition.
#include <algorithm>
#include <set>

#include "app/profiles/profile_json.h"
#include "app/profiles/profile_store.h"
#include "base/text/regex.h"
#include "base/text/unicode.h"

namespace ombrel::app {
namespace {

bool validGameID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

bool belongsTo(const Profile& p, const gameAssociationAuthority& authority) {
  return base::TrimUnicodeSpace(p.AccountID).empty() || authority.owns(p.AccountID);
}

// Every field, lists and maps element by element, an absent list differing from an empty one.
bool sameRecord(const Profile& a, const Profile& b) {
  return a.Active == b.Active && EncodeProfile(a).value_or("a") == EncodeProfile(b).value_or("b") &&
         a.Watchers.IsAbsent() == b.Watchers.IsAbsent();
}

}  // namespace

const base::Error& errGameAssociationAuthorityChanged() {
  static const base::Error e = base::Error::New("game association authority changed");
  return e;
}

bool gameAssociationAuthority::owns(std::string_view owner) const {
  owner = base::TrimUnicodeSpace(owner);
  if (local) return owner == accountID;
  if (!authenticated) return owner == "$guest";
  if (!userEmail.empty() && base::ToLowerSimple(owner) == base::ToLowerSimple(userEmail)) return true;
  return !userID.empty() && owner == userID;
}

namespace {

std::string associationGameKey(std::string_view game_id, std::string_view association_id, std::string_view id) {
  if (!isCustomGameID(game_id)) return std::string(base::TrimUnicodeSpace(game_id));
  if (std::string_view key = base::TrimUnicodeSpace(association_id); !key.empty()) return std::string(key);
  if (std::string_view trimmed = base::TrimUnicodeSpace(id); !trimmed.empty()) return "custom:" + std::string(trimmed);
  return "";
}

}  // namespace

std::string profileAssociationGameKey(const Profile& p) {
  return associationGameKey(p.GameID, p.GameAssociationID, p.ID);
}

std::string profileAssociationGameKey(const ProfileSummary& p) {
  return associationGameKey(p.GameID, p.GameAssociationID, p.ID);
}

void ProfileService::refreshAssociationProjection(const std::string& game_key) {
  std::vector<Profile> copies;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    projector = associationProjector_;
    for (const Profile& p : profiles_) {
      if (game_key.empty() || profileAssociationGameKey(p) == game_key) {
        copies.push_back(cloneProfileForCoordinator(p));
      }
    }
  }
  if (!projector || copies.empty()) return;
  std::map<std::string, std::vector<LinkedExecutable>> results;
  for (const Profile& p : copies) results[p.ID] = projector(p);
  std::unique_lock lk(mu_);
  for (Profile& p : profiles_) {
    if (auto it = results.find(p.ID); it != results.end()) {
      p.LinkedExecutables = NullableList<LinkedExecutable>(it->second);
    }
  }
}

std::vector<Profile> ProfileService::pendingAssociationMigrationProfiles() {
  std::shared_lock lk(mu_);
  std::vector<Profile> out;
  if (loadError_) return out;
  for (const Profile& p : profiles_) {
    auto pending = pendingAssociationLegacyLinks_.find(p.ID);
    if (pending != pendingAssociationLegacyLinks_.end()) {
      Profile copy = cloneProfileForCoordinator(p);
      copy.LinkedExecutables = NullableList<LinkedExecutable>(pending->second);
      out.push_back(std::move(copy));
    } else if (isCustomProfile(p) && base::TrimUnicodeSpace(p.GameAssociationID).empty()) {
      out.push_back(cloneProfileForCoordinator(p));
    }
  }
  return out;
}

base::Error ProfileService::completeAssociationMigration(const std::vector<Profile>& migrated) {
  if (migrated.empty()) return {};
  std::map<std::string, std::string> identities;  // trimmed ID to trimmed association ID
  for (const Profile& p : migrated) {
    const std::string id(base::TrimUnicodeSpace(p.ID));
    if (id.empty()) continue;
    const std::string association(base::TrimUnicodeSpace(p.GameAssociationID));
    if (isCustomProfile(p) && association.empty()) {
      return base::Error::Format("migrated custom profile {} is missing game association identity", id);
    }
    identities[id] = association;
  }
  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  const std::vector<Profile> kept = profiles_;
  const auto keptPending = pendingAssociationLegacyLinks_;
  for (Profile& p : profiles_) {
    auto it = identities.find(p.ID);
    if (it == identities.end()) continue;
    p.GameAssociationID = it->second;
    pendingAssociationLegacyLinks_.erase(p.ID);
  }
  base::Error err = saveToDisk();
  if (err) {
    profiles_ = kept;
    pendingAssociationLegacyLinks_ = keptPending;
  }
  return err;
}

base::Result<legacyGameDefinitionConversionPlan> ProfileService::planLegacyGameDefinitionConversion(
    const std::string& profile_id, const gameAssociationAuthority& authority) {
  const std::string id(base::TrimUnicodeSpace(profile_id));
  if (id.empty()) return base::Failf("profile is required");
  std::shared_lock lk(mu_);
  const Profile* found = findLocked(id);
  if (!found || !belongsTo(*found, authority)) return base::Failf("profile not found: {}", id);
  legacyGameDefinitionConversionPlan plan;
  if (!isCustomProfile(*found)) {
    const std::string game(base::TrimUnicodeSpace(found->GameID));
    if (!validGameID(game)) return base::Failf("profile has invalid game definition identity");
    plan.GameID = game;
    return plan;
  }
  plan.GameKey = profileAssociationGameKey(*found);
  if (plan.GameKey.empty()) return base::Failf("custom profile is missing game association identity");
  std::string_view name = base::TrimUnicodeSpace(found->Game);
  if (name.empty()) name = base::TrimUnicodeSpace(found->Name);
  plan.DisplayName = name.empty() ? "Custom game" : std::string(name);
  for (const Profile& p : profiles_) {
    if (isCustomProfile(p) && profileAssociationGameKey(p) == plan.GameKey && belongsTo(p, authority)) {
      plan.Profiles.push_back(cloneProfileForCoordinator(p));
    }
  }
  if (plan.Profiles.empty()) return base::Failf("profile not found: {}", id);
  return plan;
}

base::Result<std::vector<std::string>> ProfileService::commitLegacyGameDefinitionConversion(
    const std::string& game_id, const legacyGameDefinitionConversion& conversion) {
  const legacyGameDefinitionConversionPlan& plan = conversion.Plan;
  const gameAssociationAuthority& authority = conversion.Authority;
  if (plan.Profiles.empty() || !validGameID(game_id)) return base::Failf("invalid custom game conversion");
  std::map<std::string, const Profile*> planned;
  for (const Profile& p : plan.Profiles) planned[p.ID] = &p;

  std::unique_lock lk(mu_);
  auto file = TRY(holdFileLocked());
  size_t group = 0;
  for (const Profile& p : profiles_) {
    const bool inGroup = isCustomProfile(p) && profileAssociationGameKey(p) == plan.GameKey;
    if (auto it = planned.find(p.ID); it != planned.end()) {
      if (!inGroup || !sameRecord(p, *it->second)) {
        return base::Failf("custom profile changed during game definition conversion");
      }
    }
    if (inGroup && belongsTo(p, authority)) {
      if (!planned.contains(p.ID)) {
        return base::Failf("custom profile group changed during game definition conversion");
      }
      ++group;
    }
  }
  if (group != planned.size()) {
    return base::Failf("custom profile group changed during game definition conversion");
  }

  const std::vector<Profile> kept = profiles_;
  const profileViewerScope writer{.userID = authority.userID,
                                  .userEmail = authority.userEmail,
                                  .authenticated = authority.authenticated || authority.local};
  std::vector<std::string> converted;
  for (Profile& p : profiles_) {
    if (!planned.contains(p.ID)) continue;
    Profile copy = cloneProfileForCoordinator(p);
    if (!canWriteProfileLocked(copy, writer)) {
      profiles_ = kept;
      return base::Fail(errGameAssociationAuthorityChanged());
    }
    copy.GameID = game_id;
    p = std::move(copy);
    converted.push_back(p.ID);
  }
  if (base::Error err = saveToDisk()) {
    profiles_ = kept;
    return base::Fail(std::move(err));
  }
  std::sort(converted.begin(), converted.end());
  return converted;
}

}  // namespace ombrel::app
