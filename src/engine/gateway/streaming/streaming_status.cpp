#include "engine/gateway/streaming/streaming_status.h"

#include "base/formats/json_encoder.h"

namespace ombrel::gateway {

void WriteJson(base::JsonWriter& w, const StreamingStatus& v) {
  w.BeginObject()
      .StringField("preference", v.Preference)
      .BoolField("available", v.Available)
      .BoolField("server_default", v.ServerDefault)
      .BoolField("enabled", v.Enabled)
      .TimeField("expires_at", v.ExpiresAt)
      .EndObject();
}

const base::Error& errStreamingInterrupted() {
  static const base::Error e = base::Error::New("streaming interrupted; submit a new command");
  return e;
}

std::string NormalizeStreamingPreference(std::string_view preference) {
  if (preference == kStreamingPreferenceEnabled || preference == kStreamingPreferenceDisabled) {
    return std::string(preference);
  }
  return std::string(kStreamingPreferenceDefault);
}

StreamingStatus ComputeStreamingStatus(std::string_view preference, bool fetched_available,
                                       bool fetched_server_default, const base::Time& expires_at,
                                       const base::Time& now) {
  StreamingStatus s;
  s.Preference = NormalizeStreamingPreference(preference);
  s.ServerDefault = fetched_server_default;
  s.ExpiresAt = expires_at;
  s.Available = fetched_available && now < expires_at;
  s.Enabled = s.Available && (s.Preference == kStreamingPreferenceEnabled ||
                              (s.Preference == kStreamingPreferenceDefault && s.ServerDefault));
  return s;
}

}  // namespace ombrel::gateway
