#include "app/gamelibrary/community_installation.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/text/semver.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/text/version.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

base::Error readText(const json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Error::Format("{}: not a string", key);
  out = it->get<std::string>();
  return {};
}

base::Error readInt(const json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return base::Error::Format("{}: not an integer", key);
  out = it->get<int64_t>();
  return {};
}

}  // namespace

std::string communityGameID(std::string_view package_id) {
  return "community-" + base::Sha256Hex(package_id).substr(0, 40);
}

bool validCommunityID(std::string_view id) {
  if (id.empty() || id.size() > 120 || id == "." || id == "..") return false;
  if (base::TrimUnicodeSpace(id).size() != id.size()) return false;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%') return false;
  }
  return true;
}

bool communityCompatibleWith(std::string_view min_client_version, std::string_view client_version) {
  auto minimum = base::ParseSemver(min_client_version);
  if (!minimum) return false;
  std::string_view client = base::TrimUnicodeSpace(client_version);
  if (client.empty()) client = "0.0.0-dev";
  auto own = base::ParseSemver(client);
  if (!own) return false;
  return *own >= *minimum;
}

bool communityCompatible(std::string_view min_client_version) {
  return communityCompatibleWith(min_client_version, base::VersionText());
}

bool communityInstallationUnavailable(const CommunityInstallation* r) {
  if (!r) return false;
  if (r->Status == "revoked" || r->Status == "unavailable" || r->Status == "uninstalled") return true;
  if (r->Status == "incompatible") return !communityCompatible(r->Release.MinClientVersion);
  return false;
}

void WriteJson(base::JsonWriter& w, const CommunityRelease& r) {
  w.BeginObject()
      .StringField("id", r.ID)
      .StringField("packageId", r.PackageID)
      .StringField("publisherId", r.PublisherID)
      .StringField("publisherName", r.PublisherName)
      .StringField("version", r.Version)
      .StringField("digest", r.Digest)
      .IntField("size", r.Size)
      .StringField("minClientVersion", r.MinClientVersion)
      .StringField("releaseNotes", r.ReleaseNotes)
      .StringField("licence", r.Licence)
      .StringField("attribution", r.Attribution)
      .StringField("status", r.Status)
      .StringField("createdAt", r.CreatedAt)
      .EndObject();
}

void WriteJson(base::JsonWriter& w, const CommunityInstallation& r) {
  w.BeginObject().StringField("packageId", r.PackageID).StringField("gameId", r.GameID).Key("release");
  WriteJson(w, r.Release);
  w.StringField("status", r.Status)
      .StringField("error", r.Error, base::kOmitEmpty)
      .StringField("registryOrigin", r.RegistryOrigin)
      .StringField("name", r.Name);
  if (r.TargetGame) w.StringField("targetGame", *r.TargetGame);
  w.StringField("gameVersion", r.GameVersion, base::kOmitEmpty).EndObject();
}

std::string encodeCommunityInstallation(const CommunityInstallation& r) {
  base::JsonWriter w;
  WriteJson(w, r);
  return w.Finish().value_or(std::string{});
}

base::Error readCommunityRelease(const json& j, CommunityRelease& r) {
  if (!j.is_object()) return base::Error::New("community release: not an object");
  for (auto [key, field] : {std::pair{"id", &r.ID},
                            {"packageId", &r.PackageID},
                            {"publisherId", &r.PublisherID},
                            {"publisherName", &r.PublisherName},
                            {"version", &r.Version},
                            {"digest", &r.Digest},
                            {"minClientVersion", &r.MinClientVersion},
                            {"releaseNotes", &r.ReleaseNotes},
                            {"licence", &r.Licence},
                            {"attribution", &r.Attribution},
                            {"status", &r.Status},
                            {"createdAt", &r.CreatedAt}}) {
    TRY(readText(j, key, *field));
  }
  return readInt(j, "size", r.Size);
}

base::Error readCommunityInstallation(const json& j, CommunityInstallation& r) {
  if (!j.is_object()) return base::Error::New("community installation: not an object");
  for (auto [key, field] : {std::pair{"packageId", &r.PackageID},
                            {"gameId", &r.GameID},
                            {"status", &r.Status},
                            {"error", &r.Error},
                            {"registryOrigin", &r.RegistryOrigin},
                            {"name", &r.Name},
                            {"gameVersion", &r.GameVersion}}) {
    TRY(readText(j, key, *field));
  }
  if (auto it = j.find("targetGame"); it != j.end() && !it->is_null()) {
    std::string t;
    TRY(readText(j, "targetGame", t));
    r.TargetGame = std::move(t);
  }
  if (auto it = j.find("release"); it != j.end() && !it->is_null()) TRY(readCommunityRelease(*it, r.Release));
  return {};
}

base::Result<CommunityInstallation> decodeCommunityInstallation(std::string_view text) {
  json j = base::ParseJson(text);
  if (j.is_discarded()) return base::Failf("invalid community installation record");
  CommunityInstallation r;
  if (base::Error err = readCommunityInstallation(j, r)) return base::Fail(std::move(err));
  return r;
}

}  // namespace ombrel::app
