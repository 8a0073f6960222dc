// Text rules shared by the profile rewriters.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::app::gremlin {

bool EqualFold(std::string_view a, std::string_view b);

// A profile or log file of the remapper through the one reader of user files: a regular file
// of at most kMaxGremlinProfileBytes; "open PATH: why", "not a regular file", "file too large
// (%d bytes > %d max)".
base::Result<std::string> ReadProfileFile(const std::filesystem::path& path);

}  // namespace ombrel::app::gremlin
