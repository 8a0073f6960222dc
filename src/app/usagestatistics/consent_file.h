// The usage-statistics consent file, "usage-statistics-consent.json": the signed-out user's
// choice and the installation's local stops (owners for whom sharing was turned off on this
// machine). Beside it the safety-stop marker ("<file>.stopped"), written when the file itself
// could not be saved while sharing was being turned off. A stop is never lost: the marker is
// read whatever state the file is in, and is never removed while the file is unreadable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::app {

inline constexpr std::string_view kUsageStatisticsConsentFile = "usage-statistics-consent.json";
inline constexpr size_t kUsageStatisticsFileLimit = 65536;
inline constexpr size_t kUsageStatisticsMaxStops = 256;
inline constexpr int64_t kUsageStatisticsMaxEpoch = 2147483647;

inline constexpr std::string_view kLocalChoiceUnavailable =
    "Local usage statistics choice is unavailable; sharing remains off.";

struct usageStatisticsLocal {
  int64_t Version = 1;
  std::string Guest = "unset";  // "unset", "accepted" or "declined"
  int64_t GuestEpoch = 0;
  std::map<std::string, bool> Stopped;
  bool BlockAll = false;

  friend bool operator==(const usageStatisticsLocal&, const usageStatisticsLocal&) = default;
};

std::string encodeUsageStatisticsLocal(const usageStatisticsLocal& local);
// The checks every stored copy passes (the file and the marker alike).
base::Result<usageStatisticsLocal> parseUsageStatisticsLocal(std::string_view bytes);

struct usageStatisticsLoad {
  usageStatisticsLocal content;
  base::Error err;
  // The file exists but failed its checks: it is left as it is, and saves go to the marker.
  bool fileUnreadable = false;
  // The marker exists but could not be read or failed its checks: it is left as it is, so
  // that the stops it may hold keep sharing off.
  bool markerUnreadable = false;
};

// anonymousStatistics: the older settings value ("objected" makes the guest choice
// "declined"), used with the older setup-diagnostics file only while no file exists.
usageStatisticsLoad readUsageStatisticsLocal(const std::filesystem::path& path,
                                             const std::string& anonymousStatistics);

// The stop key of an owner: hex SHA-256 of the API base URL, a zero byte and the owner.
std::string usageStatisticsStopKey(std::string_view apiBaseURL, std::string_view owner);

std::filesystem::path usageStatisticsMarkerPath(const std::filesystem::path& path);

using usageStatisticsWriter = std::function<base::Error(const std::filesystem::path&, std::string_view)>;

// Writes the content; after a successful write of a readable file the marker is removed (a
// removal failure other than "does not exist" is the save's error). While the file is
// unreadable the content goes to the marker instead, so that neither the stops held in the
// damaged file nor those of the marker are overwritten. An unreadable marker is never removed
// nor written over; with both unreadable nothing is written and the save fails.
base::Error saveUsageStatisticsLocal(const std::filesystem::path& path, const usageStatisticsLocal& local,
                                     bool fileUnreadable, bool markerUnreadable, const usageStatisticsWriter& write);

}  // namespace ombrel::app
