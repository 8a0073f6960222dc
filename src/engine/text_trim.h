// Trimming as the engine's rules understand it.
#pragma once

#include <string_view>

namespace ombrel::engine {

// s without Unicode white space at either end; invalid UTF-8 bytes count as text.
std::string_view TrimSpace(std::string_view s);

}  // namespace ombrel::engine
