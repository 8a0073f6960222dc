#include "base/formats/bounded_json.h"

#include <nlohmann/json.hpp>

#include "base/formats/json_depth_error.h"
#include "base/formats/json_text.h"
#include "base/formats/nesting_refusal.h"

namespace ombrel::base {

Error JsonNestingTooDeep(size_t limit) {
  return Error::Format("JSON nesting deeper than {} levels", limit);
}

Error CheckJsonNesting(std::string_view text, size_t limit) {
  JsonStringTracker strings;
  size_t depth = 0;
  for (const char c : text) {
    if (strings.Feed(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > limit) return RefusedNesting(JsonNestingTooDeep(limit));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

nlohmann::json ParseJson(std::string_view text, size_t limit) {
  if (CheckJsonNesting(text, limit)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::ordered_json ParseOrderedJson(std::string_view text, size_t limit) {
  if (CheckJsonNesting(text, limit)) {
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

Result<nlohmann::json> DecodeJson(std::string_view text, size_t limit) {
  TRY(CheckJsonNesting(text, limit));
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return Failf("invalid JSON");
  return doc;
}

}  // namespace ombrel::base
