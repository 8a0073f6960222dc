// The one reader and writer of profiles: "profiles.json" ({"version": 10, "profiles": [...]},
// two-space indentation) and a single record in its JSON form (the UI's, and a profile entry
// read by the developer tool). Keys follow the record's order and omission rules; keys the
// record does not name are dropped; null reads as an absent list and is written back as null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/profiles/profile.h"
#include "base/errors/error.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

void WriteJson(base::JsonWriter& w, const Profile& p);
void WriteJson(base::JsonWriter& w, const BindingSet& s);
void WriteJson(base::JsonWriter& w, const PackConfirmationState& s);
// A value of the wrong type fails with the path of the field.
base::Error ReadJson(const nlohmann::json& j, Profile& out);
base::Error ReadJson(const nlohmann::json& j, BindingSet& out);

// One record, compact.
base::Result<std::string> EncodeProfile(const Profile& p);
// One record from its JSON form; anything but an object (or a value of the wrong type) fails.
base::Result<Profile> DecodeProfile(std::string_view json);

// The whole file, indented by two spaces, no final line break.
base::Result<std::string> EncodeProfilesFile(const std::vector<Profile>& profiles);
base::Result<std::string> EncodeProfilesFile(const std::vector<const Profile*>& profiles);
// The current form of the file (after migration): its "profiles" list.
base::Result<std::vector<Profile>> DecodeProfilesFile(std::string_view json);

}  // namespace ombrel::app
