// The outline of a JSON text found by brackets, quotes and separators alone, without checking
// anything else: quick enough to split a large document so that its parts can be checked and
// read side by side. The outline is exact for valid text; for other text it may be anything,
// so a caller checks every part it was given (base::CheckJsonSyntax) and the text around them.
#pragma once

#include <cstddef>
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

// Where the elements of a large array may be found without walking up to them: a text that
// the writer puts between two elements (`},{"` between two objects), the
// offset of the second element's start in it, and the parts to walk side by side. In valid text
// the outline is the same as one walk's; in other text, anything, as ever.
struct ElementSync {
  std::string_view text;
  size_t elementAt = 0;
  size_t parts = 1;
};
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view text, std::string_view array_key, std::vector<std::string_view>& elements,
    const ElementSync& sync);

// The elements of the array text holds, likewise.
std::optional<std::vector<std::string_view>> OutlineJsonArray(std::string_view text);

}  // namespace ombrel::resolver
