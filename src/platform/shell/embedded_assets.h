// The UI's files, embedded in the program at build time from frontend/.
#pragma once

#include <optional>
#include <string_view>

#include "platform/shell/bridge_server.h"

namespace ombrel::platform {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

std::optional<BridgeAsset> FindEmbeddedUIAsset(std::string_view path);

}  // namespace ombrel::platform
