// The one reader of a hive file, shared by the typed registry and the tree operations.
#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"

namespace ombrel::platform {

// A missing file is an empty hive; anything but a JSON object is an error.
base::Result<nlohmann::json> LoadHiveFile(const std::filesystem::path& path);

}  // namespace ombrel::platform
