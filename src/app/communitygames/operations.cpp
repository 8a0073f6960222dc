// The registry operations offered to the UI: browsing (anonymous, cached) and what acts for
// the signed-in person (authorised, never cached).
#include <nlohmann/json.hpp>

#include "app/communitygames/community_service.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/http/url.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

bool validSort(const std::string& sort) {
  return sort == "title" || sort == "downloads" || sort == "trending" || sort == "rating";
}

std::string packagePath(const std::string& id, std::string_view tail = "") {
  return "/v1/community/game-packs/" + base::PathEscape(id) + std::string(tail);
}

// Canonical JSON of one object of text fields.
std::string textObject(std::string_view key, std::string_view value) {
  base::JsonWriter w;
  w.BeginObject().StringField(key, value).EndObject();
  return gamepack::canonicalFromEncoded(w.Finish().value_or("{}"));
}

}  // namespace

template <typename T>
base::Result<T> CommunityGameService::decodeReply(base::Result<std::string> body) {
  if (!body) return base::Fail(body.error());
  T out{};
  if (base::Error err = readRegistryReply(*body, out)) return base::Fail(err);
  return out;
}

base::Result<CommunityGamesResult> CommunityGameService::SearchGames(const std::string& query, const std::string& sort,
                                                                     const std::string& cursor) {
  if (query.size() > 480 || cursor.size() > 2048 || !validSort(sort)) return base::Failf("invalid community game search");
  const std::string path = "/v1/community/games?q=" + base::QueryEscape(query) + "&sort=" + base::QueryEscape(sort) +
                           "&cursor=" + base::QueryEscape(cursor);
  return decodeReply<CommunityGamesResult>(request("GET", path, std::nullopt, false));
}

base::Result<CommunitySearchResult> CommunityGameService::SearchGameProfiles(const std::string& game,
                                                                             const std::string& sort,
                                                                             const std::string& cursor) {
  if (game.size() > 640 || cursor.size() > 2048 || !validSort(sort)) return base::Failf("invalid community profile search");
  const std::string path = "/v1/community/game-profiles?game=" + base::QueryEscape(game) +
                           "&sort=" + base::QueryEscape(sort) + "&cursor=" + base::QueryEscape(cursor);
  return decodeReply<CommunitySearchResult>(request("GET", path, std::nullopt, false));
}

base::Result<CommunityPackage> CommunityGameService::GetPackage(const std::string& id) {
  if (!validCommunityID(id)) return base::Failf("invalid package identity");
  return decodeReply<CommunityPackage>(request("GET", packagePath(id), std::nullopt, false));
}

base::Result<CommunityPublisher> CommunityGameService::GetPublisher() {
  return decodeReply<CommunityPublisher>(request("GET", "/v1/community/publisher", std::nullopt, true));
}

base::Result<CommunityPublisher> CommunityGameService::SavePublisher(const std::string& display_name) {
  return decodeReply<CommunityPublisher>(
      request("PUT", "/v1/community/publisher", textObject("displayName", display_name), true));
}

base::Result<std::vector<CommunityPackage>> CommunityGameService::GetMyPackages() {
  return decodeReply<std::vector<CommunityPackage>>(
      request("GET", "/v1/community/my/game-packs", std::nullopt, true));
}

base::Result<CommunityPackage> CommunityGameService::CreatePackage(const std::string& name) {
  return decodeReply<CommunityPackage>(request("POST", "/v1/community/game-packs", textObject("name", name), true));
}

base::Result<CommunityRelease> CommunityGameService::SubmitRelease(const std::string& id, const CommunitySubmission& s) {
  const std::string token = TRY(publisherTokenSnapshot());
  if (!validCommunityID(id)) return base::Failf("invalid package identity");
  const gamepack::Pack pack = TRY(gamepack::Decode(s.Pack));
  const std::string canonicalPack = TRY(gamepack::MarshalCanonical(pack));
  base::JsonWriter w;
  WriteJsonWithPack(w, s, canonicalPack);
  const std::string body = gamepack::canonicalFromEncoded(TRY(w.Finish()));
  return decodeReply<CommunityRelease>(requestWithToken("POST", packagePath(id, "/releases"), body, true, token));
}

base::Result<CommunityPackage> CommunityGameService::RequestRemoval(const std::string& id, const std::string& reason) {
  if (!validCommunityID(id) || reason.size() > 2048) return base::Failf("invalid removal request");
  return decodeReply<CommunityPackage>(
      request("POST", packagePath(id, "/removal-request"), textObject("reason", reason), true));
}

base::Result<CommunityPackage> CommunityGameService::CancelRemoval(const std::string& id) {
  if (!validCommunityID(id)) return base::Failf("invalid package identity");
  return decodeReply<CommunityPackage>(request("DELETE", packagePath(id, "/removal-request"), std::nullopt, true));
}

base::Result<CommunityRating> CommunityGameService::GetRating(const std::string& id) {
  if (!validCommunityID(id)) return base::Failf("invalid package identity");
  return decodeReply<CommunityRating>(request("GET", packagePath(id, "/rating"), std::nullopt, true));
}

base::Result<CommunityRating> CommunityGameService::SetRating(const std::string& id, int64_t stars) {
  if (!validCommunityID(id) || stars < 0 || stars > 5) return base::Failf("rating must be between 0 and 5 stars");
  base::JsonWriter w;
  w.BeginObject().IntField("stars", stars).EndObject();
  return decodeReply<CommunityRating>(request("PUT", packagePath(id, "/rating"), TRY(w.Finish()), true));
}

base::Result<CommunityRating> CommunityGameService::ClearRating(const std::string& id) {
  if (!validCommunityID(id)) return base::Failf("invalid package identity");
  return decodeReply<CommunityRating>(request("DELETE", packagePath(id, "/rating"), std::nullopt, true));
}

base::Error CommunityGameService::Report(const std::string& id, const std::string& reason) {
  if (!validCommunityID(id) || base::TrimUnicodeSpace(reason).empty() || reason.size() > 2048)
    return base::Error::New("invalid package report");
  auto reply = request("POST", packagePath(id, "/reports"), textObject("reason", reason), true);
  return reply ? base::Error{} : reply.error();
}

}  // namespace ombrel::app
