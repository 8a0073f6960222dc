// Small text helpers shared by the resolver's matchers: trimming and case-insensitive
// comparison in the sense the stored records were first written with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text/unicode.h"

namespace ombrel::resolver {

using base::TrimLower;

// Simple lower-case mapping of every code point.
std::string Lower(std::string_view s);
// a and b equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// The words of s between runs of white space.
std::vector<std::string_view> Fields(std::string_view s);
// The parts of s between single spaces (the texts here are already single-spaced).
std::vector<std::string> SplitSpaces(std::string_view s);
std::string JoinSpaces(const std::vector<std::string>& words);

}  // namespace ombrel::resolver
