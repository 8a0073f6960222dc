#include "app/communitygames/registry_records.h"

#include <nlohmann/json.hpp>

#include "base/bounded_json.h"
#include "base/json_encoder.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

// Absent and null leave the field as it is; any other type than the field's is an error.
template <typename T>
base::Error field(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return base::Error::Format("{}: not a string", key);
    out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!it->is_number_integer()) return base::Error::Format("{}: not an integer", key);
    out = it->get<int64_t>();
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!it->is_string()) return base::Error::Format("{}: not a string", key);
    out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    if (!it->is_number()) return base::Error::Format("{}: not a number", key);
    out = it->get<double>();
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    if (!it->is_number_integer()) return base::Error::Format("{}: not an integer", key);
    out = it->get<int64_t>();
  } else {
    static_assert(sizeof(T) == 0, "unsupported field type");
  }
  return {};
}

base::Error requireObject(const json& j) {
  return j.is_object() ? base::Error{} : base::Error::New("not an object");
}

template <typename T>
base::Error list(const json& j, const char* key, std::vector<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array()) return base::Error::Format("{}: not a list", key);
  for (const json& e : *it) {
    T v;
    TRY(readRegistryRecord(e, v));
    out.push_back(std::move(v));
  }
  return {};
}

json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json nullable(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
json nullable(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

base::Error readRegistryRecord(const json& j, CommunityGameSummary& g) {
  TRY(requireObject(j));
  TRY(field(j, "key", g.Key));
  TRY(field(j, "title", g.Title));
  TRY(field(j, "profileCount", g.ProfileCount));
  TRY(field(j, "downloadCount", g.DownloadCount));
  TRY(field(j, "downloadsLast7Days", g.DownloadsLast7Days));
  TRY(field(j, "ratingAverage", g.RatingAverage));
  return field(j, "ratingCount", g.RatingCount);
}

base::Error readRegistryRecord(const json& j, CommunityRelease& r) { return readCommunityRelease(j, r); }

base::Error readRegistryRecord(const json& j, CommunityPackage& p) {
  TRY(requireObject(j));
  TRY(field(j, "id", p.ID));
  TRY(field(j, "publisherId", p.PublisherID));
  TRY(field(j, "publisherName", p.PublisherName));
  TRY(field(j, "name", p.Name));
  TRY(field(j, "targetGame", p.TargetGame));
  TRY(field(j, "description", p.Description));
  TRY(field(j, "downloadCount", p.DownloadCount));
  TRY(field(j, "downloadsLast7Days", p.DownloadsLast7Days));
  TRY(field(j, "state", p.State));
  TRY(field(j, "removalScheduledFor", p.RemovalScheduledFor));
  if (auto it = j.find("removalRequest"); it != j.end() && !it->is_null()) {
    TRY(requireObject(*it));
    CommunityRemovalRequest rr;
    TRY(field(*it, "requestedAt", rr.RequestedAt));
    TRY(field(*it, "reason", rr.Reason));
    TRY(field(*it, "scheduledFor", rr.ScheduledFor));
    p.RemovalRequest = std::move(rr);
  }
  TRY(field(j, "ratingAverage", p.RatingAverage));
  TRY(field(j, "ratingCount", p.RatingCount));
  if (auto it = j.find("latestRelease"); it != j.end() && !it->is_null()) {
    CommunityRelease r;
    TRY(readCommunityRelease(*it, r));
    p.LatestRelease = std::move(r);
  }
  TRY(list(j, "releases", p.Releases));
  if (auto it = j.find("pack"); it != j.end() && !it->is_null()) p.Pack = it->dump();
  return {};
}

base::Error readRegistryRecord(const json& j, CommunityRating& r) {
  TRY(requireObject(j));
  TRY(field(j, "ratingAverage", r.RatingAverage));
  TRY(field(j, "ratingCount", r.RatingCount));
  return field(j, "myStars", r.MyStars);
}

base::Error readRegistryRecord(const json& j, CommunityPublisher& p) {
  TRY(requireObject(j));
  TRY(field(j, "id", p.ID));
  return field(j, "displayName", p.DisplayName);
}

base::Error readRegistryRecord(const json& j, CommunityGamesResult& r) {
  TRY(requireObject(j));
  TRY(list(j, "games", r.Games));
  return field(j, "nextCursor", r.NextCursor);
}

base::Error readRegistryRecord(const json& j, CommunitySearchResult& r) {
  TRY(requireObject(j));
  TRY(list(j, "packages", r.Packages));
  return field(j, "nextCursor", r.NextCursor);
}

base::Error readRegistryRecord(const json& j, std::vector<CommunityPackage>& out) {
  TRY(requireObject(j));
  return list(j, "packages", out);
}

json toJson(const CommunityRelease& r) {
  base::JsonWriter w;
  WriteJson(w, r);
  return json::parse(w.Finish().value_or("null"));
}

json toJson(const CommunityInstallation& r) { return json::parse(encodeCommunityInstallation(r)); }

json toJson(const CommunityPackage& p) {
  json j = {{"id", p.ID},
            {"publisherId", p.PublisherID},
            {"publisherName", p.PublisherName},
            {"name", p.Name},
            {"targetGame", p.TargetGame},
            {"description", p.Description},
            {"downloadCount", p.DownloadCount},
            {"downloadsLast7Days", p.DownloadsLast7Days},
            {"state", p.State},
            {"removalScheduledFor", nullable(p.RemovalScheduledFor)}};
  if (p.RemovalRequest)
    j["removalRequest"] = {{"requestedAt", p.RemovalRequest->RequestedAt},
                           {"reason", p.RemovalRequest->Reason},
                           {"scheduledFor", nullable(p.RemovalRequest->ScheduledFor)}};
  j["ratingAverage"] = nullable(p.RatingAverage);
  j["ratingCount"] = p.RatingCount;
  if (p.LatestRelease) j["latestRelease"] = toJson(*p.LatestRelease);
  if (!p.Releases.empty()) {
    json list = json::array();
    for (const auto& r : p.Releases) list.push_back(toJson(r));
    j["releases"] = std::move(list);
  }
  if (!p.Pack.empty()) j["pack"] = base::ParseJson(p.Pack);
  return j;
}

json toJson(const CommunityRating& r) {
  return {{"ratingAverage", nullable(r.RatingAverage)}, {"ratingCount", r.RatingCount}, {"myStars", nullable(r.MyStars)}};
}

json toJson(const CommunityGameSummary& g) {
  return {{"key", g.Key},
          {"title", g.Title},
          {"profileCount", g.ProfileCount},
          {"downloadCount", g.DownloadCount},
          {"downloadsLast7Days", g.DownloadsLast7Days},
          {"ratingAverage", nullable(g.RatingAverage)},
          {"ratingCount", g.RatingCount}};
}

base::Result<CommunitySubmission> readSubmission(const json& j) {
  if (!j.is_object()) return base::Failf("invalid community submission");
  CommunitySubmission s;
  for (auto [key, out] : {std::pair{"version", &s.Version},
                          {"releaseNotes", &s.ReleaseNotes},
                          {"minClientVersion", &s.MinClientVersion},
                          {"licence", &s.Licence},
                          {"attribution", &s.Attribution}}) {
    if (base::Error err = field(j, key, *out)) return base::Fail(std::move(err));
  }
  if (auto it = j.find("pack"); it != j.end() && !it->is_null()) s.Pack = it->dump();
  return s;
}

}  // namespace ombrel::app
