// The bracket outline that splits a large learned-cache file: on valid text it must give
// exactly the members and elements of the checked splitter (the one-pass outline of an object
// and its "entries" the same as the two passes, and the same again with the entries walked in
// parts side by side), and on any text only views into it.

#include "base/formats/json_raw.h"
#include "engine/resolver/cachefile/json_outline.h"
#include "fuzz_check.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  auto inside = [&](std::string_view part) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
  };
  const auto members = resolver::OutlineJsonObject(text);
  const auto elements = resolver::OutlineJsonArray(text);
  if (members) {
    for (const auto& [key, value] : *members) FUZZ_CHECK(inside(key) && inside(value));
  }
  if (elements) {
    for (std::string_view e : *elements) FUZZ_CHECK(inside(e));
  }
  // The one-pass outline of an object and its "entries" arrays.
  std::vector<std::string_view> outlined;
  const auto with_entries = resolver::OutlineJsonObject(text, "entries", outlined);
  for (std::string_view e : outlined) FUZZ_CHECK(inside(e));
  if (with_entries) {
    for (const auto& [key, value] : *with_entries) FUZZ_CHECK(inside(key) && inside(value));
  }
  // The same walked in parts, from wherever "},{" is found (inside an entry too).
  std::vector<std::string_view> split;
  const auto with_parts =
      resolver::OutlineJsonObject(text, "entries", split, resolver::ElementSync{"},{", 2, 3});
  for (std::string_view e : split) FUZZ_CHECK(inside(e));
  if (base::CheckJsonSyntax(text)) return 0;
  FUZZ_CHECK(with_parts.has_value() == with_entries.has_value());
  if (with_parts) {
    FUZZ_CHECK(*with_parts == *with_entries);
    FUZZ_CHECK(split == outlined);
  }
  if (members) {
    std::vector<std::string_view> want;
    bool arrays = true;
    for (const auto& [key, value] : *members) {
      if (key != "entries") continue;
      const auto items = resolver::OutlineJsonArray(value);
      if (!items) arrays = false;
      if (items) want.insert(want.end(), items->begin(), items->end());
    }
    FUZZ_CHECK(with_entries.has_value() == arrays);
    if (with_entries) {
      FUZZ_CHECK(*with_entries == *members);
      FUZZ_CHECK(outlined == want);
    }
  }
  if (base::KindOfJson(text) == base::JsonKind::kObject) {
    const auto want = base::SplitJsonObject(text);
    if (members) {
      FUZZ_CHECK(members->size() == want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        FUZZ_CHECK((*members)[i].first == want[i].first);  // written without escapes
        FUZZ_CHECK((*members)[i].second == want[i].second);
      }
    } else {
      FUZZ_CHECK(text.find('\\') != std::string_view::npos);  // only an escaped key is refused
    }
  }
  if (base::KindOfJson(text) == base::JsonKind::kArray) {
    FUZZ_CHECK(elements);
    const auto want = base::SplitJsonArray(text);
    FUZZ_CHECK(elements->size() == want.size());
    for (size_t i = 0; i < want.size(); ++i) FUZZ_CHECK((*elements)[i] == want[i]);
  }
  return 0;
}
