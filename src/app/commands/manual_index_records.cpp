#include "app/commands/manual_index_records.h"

#include <algorithm>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/formats/json_encoder.h"

namespace ombrel::app {

void WriteJson(base::JsonWriter& w, const ManualCommandIndexStatus& v) {
  w.BeginObject()
      .StringField("profileId", v.ProfileID)
      .StringField("profileName", v.ProfileName)
      .StringField("state", v.State)
      .StringField("message", v.Message, base::kOmitEmpty)
      .BoolField("hasManualCommands", v.HasManualCommands)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const ManualCommandIndexProfile& v) {
  w.BeginObject().StringField("id", v.ID).StringField("name", v.Name).EndObject();
}

std::string StatusJson(const ManualCommandIndexStatus& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  return w.Finish().value_or("null");
}

std::string FailureNoticeJson(const std::vector<ManualCommandIndexProfile>& profiles) {
  base::JsonWriter w;
  w.BeginObject().Key("profiles").BeginArray();
  for (const ManualCommandIndexProfile& p : profiles) WriteJson(w, p);
  w.EndArray().EndObject();
  return w.Finish().value_or(R"({"profiles":[]})");
}

void SortIndexProfiles(std::vector<ManualCommandIndexProfile>& profiles) {
  std::sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    return a.ID < b.ID;
  });
}

std::string manualCommandIndexSessionKey(const AuthState& s) {
  const std::string status = base::TrimmedUnicode(s.Status);
  if (status == kAuthStatusGuest) return "guest";
  if (status != kAuthStatusAuthenticated) return "";
  const std::string user = base::TrimmedUnicode(s.UserID);
  const std::string email = base::TrimLower(s.Email);
  if (user.empty() && email.empty()) return "";
  return "authenticated:" + std::to_string(user.size()) + ":" + user + ":" +
         std::to_string(email.size()) + ":" + email;
}

CommandViewerScope manualCommandIndexProfileScope(const AuthState& s) {
  const std::string user = base::TrimmedUnicode(s.UserID);
  const std::string email = base::TrimLower(s.Email);
  if (base::TrimmedUnicode(s.Status) != kAuthStatusAuthenticated || (user.empty() && email.empty())) return {};
  return CommandViewerScope{user, email, true};
}

}  // namespace ombrel::app
