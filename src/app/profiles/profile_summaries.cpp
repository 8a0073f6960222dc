// Profile summaries: the reads of GetProfiles and GetProfile reduced to a profile's identity,
// owner, switching mode and linked executables, with the same viewer rule, foreign-link filter
// and association projection.
#include "app/profiles/profile_store.h"

namespace ombrel::app {

ProfileSummary ProfileService::summaryForReadLocked(const Profile& p) const {
  ProfileSummary out{.ID = p.ID,
                     .Name = p.Name,
                     .AccountID = p.AccountID,
                     .GameAssociationID = p.GameAssociationID,
                     .GameID = p.GameID,
                     .AutoSwitchMode = p.AutoSwitchMode,
                     .Active = p.Active,
                     .LinkedExecutables = p.LinkedExecutables};
  if (foreignExecutable_) {
    std::erase_if(out.LinkedExecutables, [&](const LinkedExecutable& link) { return foreignExecutable_(p.GameID, link); });
  }
  return out;
}

void ProfileService::project(ProfileSummary& p, const AssociationProjector& projector) const {
  if (!projector) return;
  // The projection reads a profile's identity and owner only.
  Profile identity;
  identity.ID = p.ID;
  identity.AccountID = p.AccountID;
  identity.GameAssociationID = p.GameAssociationID;
  identity.GameID = p.GameID;
  identity.AutoSwitchMode = p.AutoSwitchMode;
  identity.Active = p.Active;
  identity.LinkedExecutables = p.LinkedExecutables;
  p.LinkedExecutables = NullableList<LinkedExecutable>(projector(identity));
}

std::vector<ProfileSummary> ProfileService::GetProfileSummaries() {
  std::vector<ProfileSummary> out;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    const profileViewerScope scope = viewerScope();
    for (const Profile& p : profiles_) {
      if (canReadProfileLocked(scope, p)) out.push_back(summaryForReadLocked(p));
    }
    projector = associationProjector_;
  }
  for (ProfileSummary& p : out) project(p, projector);
  return out;
}

std::optional<ProfileSummary> ProfileService::GetProfileSummary(const std::string& id) {
  std::optional<ProfileSummary> out;
  AssociationProjector projector;
  {
    std::shared_lock lk(mu_);
    const profileViewerScope scope = viewerScope();
    for (const Profile& p : profiles_) {
      if (p.ID == id && canReadProfileLocked(scope, p)) {
        out = summaryForReadLocked(p);
        break;
      }
    }
    projector = associationProjector_;
  }
  if (out) project(*out, projector);
  return out;
}

bool ProfileService::ReadProfile(const std::string& id, const std::function<void(const Profile&)>& read) {
  std::shared_lock lk(mu_);
  const profileViewerScope scope = viewerScope();
  for (const Profile& p : profiles_) {
    if (p.ID == id && canReadProfileLocked(scope, p)) {
      read(p);
      return true;
    }
  }
  return false;
}

}  // namespace ombrel::app
