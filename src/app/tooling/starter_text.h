// The text forms of starter commands: the normalised text sent to and checked against the
// gateway, the phrase key two phrases collide by, and the answer's entry IDs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel::app {

// NFKC; control (U+0000..U+001F, U+007F..U+009F) and format characters dropped, so a tab, a
// line break or a zero-width space between two words runs them together; white-space runs
// become one space; at most maxRunes code points; trimmed.
std::string normaliseStarterText(std::string_view text, size_t maxRunes);

// Trimmed, NFKC, lower case; letters, numbers, "{" and "}" kept, everything else a space;
// white space collapsed and trimmed.
std::string starterPhraseKey(std::string_view text);

// "starter:" + the request's UUID (trimmed, lower case, versions 1 to 5, RFC variant) + ":" +
// n as two digits, for n from 1 to 20; empty otherwise.
std::string starterEntryID(std::string_view requestID, int n);

inline constexpr int kStarterMaxMappings = 20;

}  // namespace ombrel::app
