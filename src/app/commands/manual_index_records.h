// The records of the manual-command index service as the UI receives them, and the session
// key and viewer scope an account state gives.
#pragma once

#include <string>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/commands/cache_authority.h"

namespace ombrel::app {

inline constexpr std::string_view kIndexQueued = "queued";
inline constexpr std::string_view kIndexBuilding = "building";
inline constexpr std::string_view kIndexReady = "ready";
inline constexpr std::string_view kIndexFailed = "failed";
inline constexpr std::string_view kIndexNotNeeded = "not_needed";
inline constexpr std::string_view kIndexDisabled = "disabled";
inline constexpr std::string_view kIndexMissing = "missing";

inline constexpr std::string_view kIndexStatusEvent = "ombrel:manual-command-index-status";
inline constexpr std::string_view kIndexFailuresEvent = "ombrel:manual-command-index-failures";

inline constexpr std::string_view kIndexFailedMessage =
    "Manual command indexing failed. Exact manual commands remain available.";
inline constexpr std::string_view kIndexSessionDisabledMessage =
    "Manual command indexing is disabled for this session. Exact commands remain available.";
inline constexpr std::string_view kForgivingDisabledMessage =
    "Forgiving manual command matching is disabled. Exact commands remain available.";

struct ManualCommandIndexStatus {
  std::string ProfileID;    // "profileId"
  std::string ProfileName;  // "profileName"
  std::string State;        // "state"
  std::string Message;      // "message", left out when empty
  bool HasManualCommands = false;  // "hasManualCommands"
  friend bool operator==(const ManualCommandIndexStatus&, const ManualCommandIndexStatus&) = default;
};

struct ManualCommandIndexProfile {
  std::string ID;    // "id"
  std::string Name;  // "name"
  friend bool operator==(const ManualCommandIndexProfile&, const ManualCommandIndexProfile&) = default;
};

void WriteJson(base::JsonWriter& w, const ManualCommandIndexStatus& v);
void WriteJson(base::JsonWriter& w, const ManualCommandIndexProfile& v);
std::string StatusJson(const ManualCommandIndexStatus& v);
// {"profiles": [...]}, an empty list rather than none.
std::string FailureNoticeJson(const std::vector<ManualCommandIndexProfile>& profiles);

// By name, then ID, both in byte order.
void SortIndexProfiles(std::vector<ManualCommandIndexProfile>& profiles);

// "guest"; "authenticated:<len>:<user ID>:<len>:<e-mail>" when signed in with a user ID or an
// e-mail; empty (no session) otherwise.
std::string manualCommandIndexSessionKey(const AuthState& s);
CommandViewerScope manualCommandIndexProfileScope(const AuthState& s);

}  // namespace ombrel::app
