#include "app/shell/gamesetup/setup_types.h"

#include <nlohmann/json.hpp>

#include "base/formats/json_encoder.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Error ReadString(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error::Format("{}: want a text", key);
  out = it->get<std::string>();
  return {};
}

}  // namespace

SetupReadiness unavailableSetupReadiness() {
  SetupReadiness r;
  r.Checks.push_back({.Name = "Voice control",
                      .Passed = false,
                      .Detail = "Readiness check unavailable",
                      .RecoveryTarget = kRecoverySettings});
  return r;
}

base::Error ReadJson(const json& j, ConfigureSetupRequest& out) {
  if (!j.is_object()) return base::Error::New("setup request: want an object");
  out = {};
  if (auto it = j.find("defer"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return base::Error::New("defer: want true or false");
    out.Defer = it->get<bool>();
  }
  TRY(ReadString(j, "micDeviceId", out.MicDeviceID));
  TRY(ReadString(j, "outputDeviceId", out.OutputDeviceID));
  TRY(ReadString(j, "activeProfileId", out.ActiveProfileID));
  if (auto it = j.find("createdProfileIds"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Error::New("createdProfileIds: want a list of texts");
    for (const json& v : *it) {
      if (!v.is_string()) return base::Error::New("createdProfileIds: want a list of texts");
      out.CreatedProfileIDs.push_back(v.get<std::string>());
    }
  }
  return {};
}

void WriteJson(base::JsonWriter& w, const SetupOutcome& o) {
  w.BeginObject().StringField("state", o.State).Key("readiness");
  WriteJson(w, o.Readiness);
  w.StringField("activeProfileId", o.ActiveProfileID, base::OmitEmpty::kYes)
      .BoolField("recoveryRequired", o.RecoveryRequired)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const SetupProfileCandidate& c) {
  w.BeginObject()
      .StringField("id", c.ID)
      .StringField("name", c.Name)
      .StringField("game", c.Game)
      .StringField("gameId", c.GameID)
      .BoolField("eligible", c.Eligible)
      .StringField("reason", c.Reason)
      .EndObject();
}

}  // namespace ombrel::app
