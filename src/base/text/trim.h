// Trimming white space off both ends of a text. The name says which white space: machine words
// (key names, header values, environment values, configuration words) trim ASCII; what people
// type or say trims Unicode.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::base {

// s without ASCII white space (space, TAB, LF, VT, FF, CR) at either end. A view into s.
std::string_view TrimASCIISpace(std::string_view s);

// s without Unicode white space (base::IsSpace: the ASCII ones, U+0085, U+00A0, U+3000 and the
// other White_Space characters) at either end; invalid bytes count as text. A view into s.
std::string_view TrimUnicodeSpace(std::string_view s);

// The same as owned copies, for callers that keep the text.
std::string TrimmedASCII(std::string_view s);
std::string TrimmedUnicode(std::string_view s);
// Trimmed of Unicode white space, with ASCII letters lower-cased: for rules that compare fixed
// English words.
std::string TrimmedLowerASCII(std::string_view s);

// JSON's insignificant white space (space, TAB, LF, CR; not VT or FF): at the front only, or at
// both ends. Views into s.
std::string_view TrimLeadingJSONSpace(std::string_view s);
std::string_view TrimJSONSpace(std::string_view s);

// An HTTP header value: optional white space (space, TAB) at the front, and that or the line's
// CR and LF at the end. A view into s.
std::string_view TrimHeaderValue(std::string_view s);

}  // namespace ombrel::base
