// A community subscription as the definition stack of a community game carries it, the
// identities of community packages and the rules that decide whether an installed release
// may be used by this client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::app {

// One published version of a package, with the registry's keys.
struct CommunityRelease {
  std::string ID{};                // "id"
  std::string PackageID{};         // "packageId"
  std::string PublisherID{};       // "publisherId"
  std::string PublisherName{};     // "publisherName"
  std::string Version{};           // "version"
  std::string Digest{};            // "digest": SHA-256 of the content, lower-case hex
  int64_t Size = 0;                // "size"
  std::string MinClientVersion{};  // "minClientVersion"
  std::string ReleaseNotes{};      // "releaseNotes"
  std::string Licence{};           // "licence"
  std::string Attribution{};       // "attribution"
  std::string Status{};            // "status": only "published" can be downloaded
  std::string CreatedAt{};         // "createdAt"

  bool operator==(const CommunityRelease&) const = default;
};

struct CommunityInstallation {
  std::string PackageID{};                 // "packageId"
  std::string GameID{};                    // "gameId"
  CommunityRelease Release{};              // "release"
  std::string Status{};                    // "status"
  std::string Error{};                     // "error", left out when empty
  std::string RegistryOrigin{};            // "registryOrigin"
  std::string Name{};                      // "name"
  std::optional<std::string> TargetGame{};  // "targetGame", left out when absent
  std::string GameVersion{};               // "gameVersion", left out when empty

  bool operator==(const CommunityInstallation&) const = default;
};

// Whether two records are one subscription: the same game, origin and release, whatever their status.
inline bool SameSubscription(const CommunityInstallation& a, const CommunityInstallation& b) {
  return a.GameID == b.GameID && a.RegistryOrigin == b.RegistryOrigin && a.Release.ID == b.Release.ID &&
         a.Release.Digest == b.Release.Digest;
}

// "community-" and the first 40 hex digits of the SHA-256 of the package ID.
std::string communityGameID(std::string_view package_id);

// 1 to 120 bytes, no surrounding white space, none of "/\?#%", no control character or DEL,
// and neither "." nor "..": an ID always stands for exactly one path segment.
bool validCommunityID(std::string_view id);

// Whether this client (or the given client version) may use a release with that minimum.
bool communityCompatible(std::string_view min_client_version);
bool communityCompatibleWith(std::string_view min_client_version, std::string_view client_version);

// Revoked, unavailable and uninstalled records are unusable; an "incompatible" one only when
// its own release is.
bool communityInstallationUnavailable(const CommunityInstallation* record);

void WriteJson(base::JsonWriter& w, const CommunityRelease& r);
void WriteJson(base::JsonWriter& w, const CommunityInstallation& r);
std::string encodeCommunityInstallation(const CommunityInstallation& r);

// Lenient reading of the registry's and the stored records: unknown keys are ignored, a
// wrongly typed key is an error.
base::Error readCommunityRelease(const nlohmann::json& j, CommunityRelease& out);
base::Error readCommunityInstallation(const nlohmann::json& j, CommunityInstallation& out);
base::Result<CommunityInstallation> decodeCommunityInstallation(std::string_view json);

}  // namespace ombrel::app
