#include "app/communitygames/registry_records.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"

namespace ombrel::app {

using base::JsonKey;
using base::kOmitIfEmpty;

// Each record's fields once, in the order they are read and written. Nullable values are
// written as null; the removal request, the releases and the pack are left out when empty.
constexpr auto JsonFieldsOf(const CommunityRemovalRequest*) {
  using R = CommunityRemovalRequest;
  return std::tuple{JsonKey("requestedAt", &R::RequestedAt), JsonKey("reason", &R::Reason),
                    JsonKey("scheduledFor", &R::ScheduledFor)};
}
constexpr auto JsonFieldsOf(const CommunityPackage*) {
  using R = CommunityPackage;
  return std::tuple{JsonKey("id", &R::ID),
                    JsonKey("publisherId", &R::PublisherID),
                    JsonKey("publisherName", &R::PublisherName),
                    JsonKey("name", &R::Name),
                    JsonKey("targetGame", &R::TargetGame),
                    JsonKey("description", &R::Description),
                    JsonKey("downloadCount", &R::DownloadCount),
                    JsonKey("downloadsLast7Days", &R::DownloadsLast7Days),
                    JsonKey("state", &R::State),
                    JsonKey("removalScheduledFor", &R::RemovalScheduledFor),
                    JsonKey("removalRequest", &R::RemovalRequest, kOmitIfEmpty),
                    JsonKey("ratingAverage", &R::RatingAverage),
                    JsonKey("ratingCount", &R::RatingCount),
                    JsonKey("latestRelease", &R::LatestRelease, kOmitIfEmpty),
                    JsonKey("releases", &R::Releases, kOmitIfEmpty),
                    JsonKey("pack", &R::Pack, kOmitIfEmpty | base::kRawJson)};
}
constexpr auto JsonFieldsOf(const CommunityRating*) {
  using R = CommunityRating;
  return std::tuple{JsonKey("ratingAverage", &R::RatingAverage), JsonKey("ratingCount", &R::RatingCount),
                    JsonKey("myStars", &R::MyStars)};
}
constexpr auto JsonFieldsOf(const CommunityPublisher*) {
  using R = CommunityPublisher;
  return std::tuple{JsonKey("id", &R::ID), JsonKey("displayName", &R::DisplayName)};
}
constexpr auto JsonFieldsOf(const CommunityGameSummary*) {
  using R = CommunityGameSummary;
  return std::tuple{JsonKey("key", &R::Key),
                    JsonKey("title", &R::Title),
                    JsonKey("profileCount", &R::ProfileCount),
                    JsonKey("downloadCount", &R::DownloadCount),
                    JsonKey("downloadsLast7Days", &R::DownloadsLast7Days),
                    JsonKey("ratingAverage", &R::RatingAverage),
                    JsonKey("ratingCount", &R::RatingCount)};
}
constexpr auto JsonFieldsOf(const CommunityGamesResult*) {
  using R = CommunityGamesResult;
  return std::tuple{JsonKey("games", &R::Games), JsonKey("nextCursor", &R::NextCursor)};
}
constexpr auto JsonFieldsOf(const CommunitySearchResult*) {
  using R = CommunitySearchResult;
  return std::tuple{JsonKey("packages", &R::Packages), JsonKey("nextCursor", &R::NextCursor)};
}
constexpr auto JsonFieldsOf(const CommunitySubmission*) {
  using R = CommunitySubmission;
  return std::tuple{JsonKey("version", &R::Version),
                    JsonKey("releaseNotes", &R::ReleaseNotes),
                    JsonKey("minClientVersion", &R::MinClientVersion),
                    JsonKey("licence", &R::Licence),
                    JsonKey("attribution", &R::Attribution),
                    JsonKey("pack", &R::Pack, base::kRawJson)};
}

void WriteJson(base::JsonWriter& w, const CommunityRemovalRequest& v) { base::WriteJsonRecord(w, v); }
void WriteJsonWithPack(base::JsonWriter& w, const CommunitySubmission& v, const std::string& pack) {
  base::WriteJsonRecordWith(w, v, &CommunitySubmission::Pack, pack);
}
void WriteJson(base::JsonWriter& w, const CommunityPackage& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const CommunityRating& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const CommunityPublisher& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const CommunityGameSummary& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const CommunityGamesResult& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const CommunitySearchResult& v) { base::WriteJsonRecord(w, v); }

// A release has a reader of its own, shared with the installation record.
static base::Error ReadJsonValue(const nlohmann::json& j, CommunityRelease& r) { return readCommunityRelease(j, r); }

namespace {

using nlohmann::json;

base::Error requireObject(const json& j) {
  return j.is_object() ? base::Error{} : base::Error::New("not an object");
}

// Absent and null leave a field as it is; any other type than the field's is refused, a record
// that is not an object with no field named.
base::Error refusal(std::string_view key, engine::JsonWant want, const json&) {
  return want == engine::JsonWant::kObject ? base::Error::New("not an object") : engine::JsonFieldRefusal(key, want);
}
constexpr engine::JsonTableReader kRegistryReader{.refuse = refusal};

// The declared fields of an object, in order, up to the first error.
template <typename T>
base::Error readFields(const json& j, T& out) {
  TRY(requireObject(j));
  return engine::ReadJsonTable(j, out, kRegistryReader);
}

}  // namespace

base::Error readRegistryRecord(const json& j, CommunityGameSummary& g) { return readFields(j, g); }
base::Error readRegistryRecord(const json& j, CommunityRelease& r) { return readCommunityRelease(j, r); }
base::Error readRegistryRecord(const json& j, CommunityPackage& p) { return readFields(j, p); }
base::Error readRegistryRecord(const json& j, CommunityRating& r) { return readFields(j, r); }
base::Error readRegistryRecord(const json& j, CommunityPublisher& p) { return readFields(j, p); }
base::Error readRegistryRecord(const json& j, CommunityGamesResult& r) { return readFields(j, r); }
base::Error readRegistryRecord(const json& j, CommunitySearchResult& r) { return readFields(j, r); }

base::Error readRegistryRecord(const json& j, std::vector<CommunityPackage>& out) {
  TRY(requireObject(j));
  return engine::ReadJsonTableField(j, "packages", out, base::kJsonPlain, kRegistryReader);
}

template <typename T>
base::Error readRegistryReply(std::string_view body, T& out) {
  const json j = base::ParseJson(body);
  if (j.is_discarded() || readRegistryRecord(j, out)) return base::Error::New("invalid community registry response");
  return {};
}
template base::Error readRegistryReply(std::string_view, CommunityGamesResult&);
template base::Error readRegistryReply(std::string_view, CommunitySearchResult&);
template base::Error readRegistryReply(std::string_view, CommunityPackage&);
template base::Error readRegistryReply(std::string_view, CommunityPublisher&);
template base::Error readRegistryReply(std::string_view, CommunityRating&);
template base::Error readRegistryReply(std::string_view, CommunityRelease&);
template base::Error readRegistryReply(std::string_view, std::vector<CommunityPackage>&);

base::Result<CommunitySubmission> readSubmission(const json& j) {
  if (!j.is_object()) return base::Failf("invalid community submission");
  CommunitySubmission s;
  TRY(readFields(j, s));
  return s;
}

}  // namespace ombrel::app
