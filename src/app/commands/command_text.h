// Trimming as every command-management service compares IDs and phrases.
#pragma once

#include <string>
#include <string_view>

#include "base/unicode.h"

namespace ombrel::app {

inline std::string TrimCopy(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }

}  // namespace ombrel::app
