// The binding service's view of the profile store.
#pragma once

#include <memory>

#include "app/bindings/binding_profiles.h"
#include "bindings/profile_data.h"

namespace ombrel::app {

bindings::ProfileData profileDataFromBindingProfile(const BindingProfile& profile);

class profileLookupAdapter final : public bindings::ProfileLookup {
 public:
  explicit profileLookupAdapter(std::shared_ptr<BindingProfileUpdater> store) : store_(std::move(store)) {}
  std::optional<bindings::ProfileData> GetProfile(const std::string& profile_id) override;
  std::vector<bindings::ProfileData> GetProfiles() override;

 private:
  std::shared_ptr<BindingProfileUpdater> store_;
};

}  // namespace ombrel::app
