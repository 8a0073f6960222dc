#include "app/gameassociations/discovery_candidate.h"

#include "app/gamediscovery/discovery_paths.h"
#include "base/text/trim.h"

namespace ombrel::app {

GameDiscoverySource newGameDiscoverySource(std::string_view kind, std::string_view label, std::string_view path,
                                           bool automatic, bool removable) {
  std::string_view trimmed = base::TrimUnicodeSpace(path);
  const std::string cleaned = trimmed.empty() ? "" : cleanDiscoveryPath(trimmed);
  return {.ID = gameDiscoverySourceID(kind, cleaned),
          .Kind = std::string(kind),
          .Label = std::string(label),
          .Path = cleaned,
          .Automatic = automatic,
          .Removable = removable};
}

}  // namespace ombrel::app
