// The release manifest of the product API ("/v1/download/latest") and its validation into the
// release callers act on: the version, the installer's address, checksum and size. The URL
// rules (joining, origins, download routes) live here too, since the checker and its redirect
// rule share them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/http/url.h"

namespace ombrel::update {

inline constexpr std::string_view kManifestPlatformKey = "windows-amd64";
inline constexpr size_t kManifestBodyLimit = 1048576;

struct Platform {
  std::string fileName;
  std::string downloadRoute;
  std::string url;
  std::string checksum;
  int64_t size = 0;
  std::string minVersion;

  // The 64 hexadecimal digits after the case-sensitive "sha256:" prefix.
  base::Result<std::string> ParseChecksum() const;
};

struct UpdateManifest {
  bool available = false;
  int64_t manifestVersion = 0;
  std::string version;
  std::string changelog;
  std::string releaseDate;
  std::map<std::string, Platform> platforms;
  bool critical = false;
  bool forceUpdate = false;
};

struct UpdateInfo {
  std::string Version;
  std::string Changelog;
  std::string DownloadURL;
  std::string Checksum;  // lower-case hex
  int64_t Size = 0;
  std::string MinVersion;
};

// Lenient: keys match fields without regard to case, unknown keys are ignored, null leaves a
// field empty; a value of the wrong type fails.
base::Result<UpdateManifest> decodeUpdateManifest(std::string_view body);

// No release (and no error) when the manifest offers none.
base::Result<std::optional<UpdateInfo>> validateUpdateManifest(const UpdateManifest& manifest,
                                                               std::string_view manifest_url,
                                                               std::string_view api_base_url);

std::string joinURL(std::string_view base, std::string_view path);
bool sameURLOrigin(const base::Url& a, const base::Url& b);
std::string effectiveURLPort(const base::Url& u);
// The reference resolved against base (RFC 3986); an absolute reference is returned as it is.
base::Result<std::string> resolveDownloadURL(std::string_view reference, std::string_view base,
                                             std::string_view api_base_url);
std::string normaliseSHA256Checksum(std::string_view checksum);

// https, or plain http only to this machine: what every release request and redirect must use.
base::Error requireSecureReleaseURL(std::string_view url);

}  // namespace ombrel::update
