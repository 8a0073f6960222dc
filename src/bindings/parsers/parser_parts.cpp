#include "bindings/parsers/parser_parts.h"

#include "base/text/unicode.h"

namespace ombrel::bindings {

std::vector<ParsePart> buildParserParts(const std::map<std::string, BindingMap>& maps,
                                        const std::map<std::string, std::string>& labels) {
  std::vector<ParsePart> parts;
  for (const char* type : {"keyboard", "mouse", "vjoy"}) {
    auto it = maps.find(type);
    if (it == maps.end() || it->second.empty()) continue;
    auto label = labels.find(type);
    parts.push_back(ParsePart{
        .InputType = type,
        .Label = label == labels.end() ? std::string() : label->second,
        .ActionCount = static_cast<int64_t>(it->second.size()),
        .Categories = countBindingCategories(it->second),
    });
  }
  return parts;
}

std::string bindingCategory(const std::string& action_id, const BindingDef& def) {
  std::string_view category = base::TrimUnicodeSpace(def.Category);
  if (!category.empty()) return std::string(category);
  for (char sep : {'.', '_'}) {
    size_t at = action_id.find(sep);
    if (at != std::string::npos && at > 0) return action_id.substr(0, at);
  }
  return "other";
}

CategoryCounts countBindingCategories(const BindingMap& bindings) {
  CategoryCounts counts;
  for (const auto& [id, def] : bindings) ++counts[bindingCategory(id, def)];
  return counts;
}

}  // namespace ombrel::bindings
