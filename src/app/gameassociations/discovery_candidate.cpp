#include "app/gameassociations/discovery_candidate.h"

#include <fmt/format.h>

#include "base/trim.h"
#include "base/unicode.h"
#include "base/winpath.h"

namespace ombrel::app {

GameDiscoverySource newGameDiscoverySource(std::string_view kind, std::string_view label, std::string_view path,
                                           bool automatic, bool removable) {
  std::string_view trimmed = base::TrimUnicodeSpace(path);
  const std::string cleaned = trimmed.empty() ? "" : base::winpath::Clean(trimmed);
  std::string key = base::winpath::FromSlash(cleaned);
  while (!key.empty() && key.back() == '\\') key.pop_back();
  key = base::ToLowerSimple(key);
  uint32_t hash = 2166136261u;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 16777619u;
  }
  return {.ID = fmt::format("{}-{:08x}", kind, hash),
          .Kind = std::string(kind),
          .Label = std::string(label),
          .Path = cleaned,
          .Automatic = automatic,
          .Removable = removable};
}

}  // namespace ombrel::app
