// The one reader of JSON text from outside (files, replies, messages): the parser itself keeps
// its own stack, but every walk, copy and print of the tree it builds recurses once per level,
// so nesting is refused before the tree is built.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"

namespace ombrel::base {

// Arrays and objects inside one another; no file or reply of ours comes near it.
inline constexpr size_t kJsonDepthLimit = 512;

// "JSON nesting deeper than 512 levels" when the text's arrays and objects nest deeper than
// limit (counted outside string literals, in one pass that stops at the first level too
// deep), otherwise no error. Says nothing about the rest of the syntax.
Error CheckJsonNesting(std::string_view text, size_t limit = kJsonDepthLimit);

// nlohmann::json::parse(text, nullptr, false) within the nesting limit: a discarded value when
// the text is not one JSON value or nests too deep.
nlohmann::json ParseJson(std::string_view text, size_t limit = kJsonDepthLimit);
nlohmann::ordered_json ParseOrderedJson(std::string_view text, size_t limit = kJsonDepthLimit);

// ParseJson with the reason: the nesting error above, or "invalid JSON".
Result<nlohmann::json> DecodeJson(std::string_view text, size_t limit = kJsonDepthLimit);

}  // namespace ombrel::base
