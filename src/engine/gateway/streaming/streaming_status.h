// Whether commands stream: the user's preference, the gateway's feature flags and the status
// record shown to the user.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/time/time.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::gateway {

inline constexpr std::string_view kStreamingPreferenceEnabled = "enabled";
inline constexpr std::string_view kStreamingPreferenceDisabled = "disabled";
inline constexpr std::string_view kStreamingPreferenceDefault = "default";

struct StreamingStatus {
  std::string Preference{};    // "preference"
  bool Available = false;      // "available"
  bool ServerDefault = false;  // "server_default"
  bool Enabled = false;        // "enabled"
  base::Time ExpiresAt{};      // "expires_at"; the zero time when never fetched or cleared
};

void WriteJson(base::JsonWriter& w, const StreamingStatus& v);

// The command got no answer over the session and was not sent elsewhere.
const base::Error& errStreamingInterrupted();  // "streaming interrupted; submit a new command"

// Anything but "enabled" and "disabled" counts as "default".
std::string NormalizeStreamingPreference(std::string_view preference);

// The streaming rule over the fetched flags at `now`.
StreamingStatus ComputeStreamingStatus(std::string_view preference, bool fetched_available,
                                       bool fetched_server_default, const base::Time& expires_at,
                                       const base::Time& now);

}  // namespace ombrel::gateway
