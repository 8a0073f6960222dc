// Splitting a text into parts and joining parts back: one set of rules for words, key
// combinations and colon-separated specifications, so that "a + + b" splits one way everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {

// Every part of s between sep, empty ones included: "a::b" gives "a", "", "b"; "" gives one "".
std::vector<std::string> Split(std::string_view s, char sep);
// The parts of s between sep, each trimmed of Unicode white space, with empty parts dropped:
// "LCTRL + + F" gives "LCTRL", "F".
std::vector<std::string> SplitTrimmed(std::string_view s, char sep);
// The parts of s between single spaces, for texts already single-spaced; "" gives none.
std::vector<std::string> SplitSpaces(std::string_view s);
// The runs of s's code points for which keep holds (invalid bytes count as U+FFFD). Views into s.
std::vector<std::string_view> Runs(std::string_view s, bool (*keep)(char32_t));
// The words of s between runs of Unicode white space (base::IsSpace). Views into s.
std::vector<std::string_view> Fields(std::string_view s);
// The words of s between runs of ASCII white space (space, TAB, LF, VT, FF, CR). Views into s.
std::vector<std::string_view> FieldsASCII(std::string_view s);
// The parts with sep between them.
std::string JoinText(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace ombrel::base
