// Speech text as engines may speak it: markup-like spans and the symbols that speech engines
// read out or choke on are removed, and white space is collapsed.
#pragma once

#include <string>
#include <string_view>

namespace ombrel::tts {

// 1. Trim; 2. every bracketed span of 1 to 64 characters without a line break and without its
// own closing bracket ("<...>" or "[...]") becomes one space, leftmost first; 3. each of
// * / \ # ` _ ~ | [ ] { } < > becomes a space; 4. white-space runs become single spaces and
// both ends are trimmed. Invalid UTF-8 bytes count as one character each and are kept.
std::string SanitizeSpeechText(std::string_view text);

}  // namespace ombrel::tts
