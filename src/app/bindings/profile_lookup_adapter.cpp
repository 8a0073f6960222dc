#include "app/bindings/profile_lookup_adapter.h"

namespace ombrel::app {

bindings::ProfileData profileDataFromBindingProfile(const BindingProfile& profile) {
  bindings::ProfileData out{.ID = profile.ID,
                            .GameID = profile.GameID,
                            .IncludeGameDefaults = profile.IncludeGameDefaults,
                            .GameDefaultsOrder = profile.GameDefaultsOrder,
                            .ActiveBindingSetID = profile.ActiveBindingSetID};
  for (const BindingFile& f : profile.BindingFiles) {
    out.BindingFiles.push_back({.BindingSetID = f.BindingSetID, .FilePath = f.FilePath, .Format = f.Format,
                                .ParserType = f.ParserType, .InputType = f.InputType,
                                .Enabled = f.Enabled, .Order = f.Order});
  }
  return out;
}

std::optional<bindings::ProfileData> profileLookupAdapter::GetProfile(const std::string& profile_id) {
  if (!store_) return std::nullopt;
  std::optional<BindingProfile> p = store_->GetProfile(profile_id);
  if (!p) return std::nullopt;
  return profileDataFromBindingProfile(*p);
}

std::vector<bindings::ProfileData> profileLookupAdapter::GetProfiles() {
  std::vector<bindings::ProfileData> out;
  if (!store_) return out;
  for (const BindingProfile& p : store_->GetProfiles()) out.push_back(profileDataFromBindingProfile(p));
  return out;
}

}  // namespace ombrel::app
