// Text rules shared by the profile rewriters.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ombrel::app::gremlin {

std::string Trim(std::string_view s);
std::string Lower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// The whole file; "open PATH: why" or "read PATH: why".
base::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace ombrel::app::gremlin
