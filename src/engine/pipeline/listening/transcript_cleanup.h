// Clean-up of a recognised transcript before it is routed: fixes for words the recogniser
// commonly mishears in game commands, and removal of a leading wake phrase.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace ombrel::engine {

// Tried after the configured wake words, in this order.
inline constexpr std::array<std::string_view, 6> kBuiltInWakePhrases = {
    "hey ombrel", "ok ombrel", "okay ombrel", "a ombrel", "ombrel system", "ombrel"};

// Rewrites the known mishearings (lower-casing the text when a rule applied); otherwise only
// normalises white space and keeps the case.
std::string cleanCommonSTTCommandArtifacts(std::string_view text);

// Whether text begins with prefix under simple case folding; the matched length of text, in
// bytes, goes to matchedBytes.
bool hasCaseInsensitivePrefix(std::string_view text, std::string_view prefix,
                              size_t* matchedBytes = nullptr);

// The text after a leading phrase, with separators trimmed. The phrase must end at a word
// boundary: with the wake word "jet", "jetpack on" is not addressed to the assistant.
std::pair<std::string, bool> trimWakeWordPrefix(std::string_view text, std::string_view phrase);

}  // namespace ombrel::engine
