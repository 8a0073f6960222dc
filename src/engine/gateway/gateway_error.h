// GatewayError: every unsuccessful gateway reply, found in an error chain with
// base::As<GatewayError>. Its text is the message alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/json/json_fwd.h"

namespace ombrel::gateway {

class GatewayError final : public base::ErrorDetail {
 public:
  int StatusCode = 0;                                     // "status_code"
  std::string MessageText{};                              // "message"
  std::string Code{};                                     // "code"
  std::string CurrentVersion{};                           // "current_version"
  std::string MinimumAllowedVersion{};                    // "minimum_allowed_version"
  std::string LatestVersion{};                            // "latest_version"
  std::string UpgradeURL{};                               // "upgrade_url"
  bool HardBlock = false;                                 // "hard_block"
  std::optional<ResolvePolicySnapshot> PolicySnapshot{};  // "policy_snapshot"
  int RetryAfterSeconds = 0;                              // "retry_after_seconds"
  std::string CommandID{};                                // "command_id"

  std::string Message() const override { return MessageText; }
  // Wraps a copy of this record as an error value.
  base::Error ToError() const;
};

// The standard reason phrase of an HTTP status; "" for one without.
std::string_view StatusText(int status);

// 1 to 30: below 1, missing or not a number (an HTTP date) gives 1; above 30 gives 30.
int parseRetryAfterSeconds(std::string_view text);

// The GatewayError of a reply outside 2xx: status, REST error body and "Retry-After".
GatewayError mapGatewayError(const base::HttpResponse& reply);

// The streaming-event form: "status_code" and "message" always, the rest left out when empty.
void WriteJson(base::JsonWriter& w, const GatewayError& v);
base::Error ReadJson(const nlohmann::json& j, GatewayError& v);

}  // namespace ombrel::gateway
