// A release file's version resource: its fixed block and its string tables, read from the
// RT_VERSION resource of a PE file (outside input, every length checked), or for our own Linux
// artefacts given by the signed attributes of their signature.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::update {

struct VersionResource {
  // Language and code page (0x040904b0 for 0409/04B0) → field name → value.
  std::map<uint32_t, std::map<std::string, std::string>> tables;
  std::vector<uint32_t> translations;  // from \VarFileInfo\Translation, in order
};

inline constexpr uint32_t kDefaultVersionTable = 0x040904b0;

// The VS_VERSIONINFO block itself.
base::Result<VersionResource> parseVersionInfo(std::string_view block);
// The first RT_VERSION resource of a PE file's bytes.
base::Result<VersionResource> readPeVersionResource(std::string_view file);
// A named string field, tried under 0409/04B0, 0000/04B0, then each listed translation.
base::Result<std::string> versionResourceField(const VersionResource& resource, std::string_view name);

}  // namespace ombrel::update
