// The outline of a JSON text found by brackets, quotes and separators alone, without checking
// anything else: quick enough to split a large document so that its parts can be checked and
// read side by side. The outline is exact for valid text; for other text it may be anything,
// so a caller checks every part it was given (base::CheckJsonSyntax) and the text around them.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::resolver {

// The members of the object text holds (white space around it allowed): each key as written
// between its quotes, and its value's text. None when the outline does not close, or a key
// holds an escape (its name would need decoding).
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view text);
// The same, outlining in the same pass the elements of the value of every member named
// array_key into elements, as OutlineJsonArray would (a large member is then walked once).
// None also when such a value is not an array.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view text, std::string_view array_key, std::vector<std::string_view>& elements);

// The elements of the array text holds, likewise.
std::optional<std::vector<std::string_view>> OutlineJsonArray(std::string_view text);

}  // namespace ombrel::resolver
