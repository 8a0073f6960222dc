// The community registry's records as the UI receives them. Replies are read leniently
// (unknown keys ignored); nullable values stay absent and go to the UI as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/gamelibrary/community_installation.h"
#include "base/errors/error.h"

namespace ombrel::app {

struct CommunityRemovalRequest {
  std::string RequestedAt{};                  // "requestedAt"
  std::string Reason{};                       // "reason"
  std::optional<std::string> ScheduledFor{};  // "scheduledFor"
};

struct CommunityPackage {
  std::string ID{};                                  // "id"
  std::string PublisherID{};                         // "publisherId"
  std::string PublisherName{};                       // "publisherName"
  std::string Name{};                                // "name"
  std::string TargetGame{};                          // "targetGame"
  std::string Description{};                         // "description"
  int64_t DownloadCount = 0;                         // "downloadCount"
  int64_t DownloadsLast7Days = 0;                    // "downloadsLast7Days"
  std::string State{};                               // "state"
  std::optional<std::string> RemovalScheduledFor{};  // "removalScheduledFor"
  std::optional<CommunityRemovalRequest> RemovalRequest{};  // "removalRequest", omitted when empty
  std::optional<double> RatingAverage{};             // "ratingAverage"
  int64_t RatingCount = 0;                           // "ratingCount"
  std::optional<CommunityRelease> LatestRelease{};   // "latestRelease", omitted when empty
  std::vector<CommunityRelease> Releases{};          // "releases", omitted when empty
  std::string Pack{};  // "pack": the pack as the registry sent it (raw JSON), omitted when empty
};

struct CommunityRating {
  std::optional<double> RatingAverage{};  // "ratingAverage"
  int64_t RatingCount = 0;                // "ratingCount"
  std::optional<int64_t> MyStars{};       // "myStars"
};

struct CommunityPublisher {
  std::string ID{};           // "id"
  std::string DisplayName{};  // "displayName"
};

struct CommunityGameSummary {
  std::string Key{};                      // "key"
  std::string Title{};                    // "title"
  int64_t ProfileCount = 0;               // "profileCount"
  int64_t DownloadCount = 0;              // "downloadCount"
  int64_t DownloadsLast7Days = 0;         // "downloadsLast7Days"
  std::optional<double> RatingAverage{};  // "ratingAverage"
  int64_t RatingCount = 0;                // "ratingCount"
};

struct CommunityGamesResult {
  std::vector<CommunityGameSummary> Games{};  // "games"
  std::optional<std::string> NextCursor{};    // "nextCursor"
};

struct CommunitySearchResult {
  std::vector<CommunityPackage> Packages{};  // "packages"
  std::optional<std::string> NextCursor{};   // "nextCursor"
};

// A new release as the UI fills it; sent as it stands. The pack is its JSON object.
struct CommunitySubmission {
  std::string Version{};           // "version"
  std::string ReleaseNotes{};      // "releaseNotes"
  std::string MinClientVersion{};  // "minClientVersion"
  std::string Licence{};           // "licence"
  std::string Attribution{};       // "attribution"
  std::string Pack{};              // "pack"
};

base::Error readRegistryRecord(const nlohmann::json& j, CommunityGameSummary& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunityPackage& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunityRating& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunityPublisher& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunityGamesResult& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunitySearchResult& out);
base::Error readRegistryRecord(const nlohmann::json& j, CommunityRelease& out);
base::Error readRegistryRecord(const nlohmann::json& j, std::vector<CommunityPackage>& out);  // {"packages":[...]}
// A registry reply's bytes as the service reads them: text that is not JSON, or a record that
// does not read, is refused. For the records above.
template <typename T>
base::Error readRegistryReply(std::string_view body, T& out);

// As the UI is answered (records of the installation's own header have theirs there).
void WriteJson(base::JsonWriter& w, const CommunityRemovalRequest& v);
void WriteJson(base::JsonWriter& w, const CommunityPackage& v);
void WriteJson(base::JsonWriter& w, const CommunityRating& v);
void WriteJson(base::JsonWriter& w, const CommunityPublisher& v);
void WriteJson(base::JsonWriter& w, const CommunityGameSummary& v);
void WriteJson(base::JsonWriter& w, const CommunityGamesResult& v);
void WriteJson(base::JsonWriter& w, const CommunitySearchResult& v);

base::Result<CommunitySubmission> readSubmission(const nlohmann::json& j);
// The submission as sent to the registry, with pack (its canonical bytes) in place of its own.
void WriteJsonWithPack(base::JsonWriter& w, const CommunitySubmission& v, const std::string& pack);

}  // namespace ombrel::app
