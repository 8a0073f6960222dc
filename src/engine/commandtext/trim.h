// Trimming of Unicode white space, as every comparison of IDs and command texts does it.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::commandtext {

// text without leading and trailing white space (base::IsSpace); a view into text.
std::string_view TrimSpace(std::string_view text);

// TrimSpace, then the simple lower-case mapping.
std::string TrimLower(std::string_view text);

}  // namespace ombrel::commandtext
