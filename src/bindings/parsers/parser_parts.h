// The part lists and category counts that the part-aware parsers and parse results share.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bindings/binding_model.h"
#include "bindings/parsers/parse_result.h"

namespace ombrel::bindings {

// Parts for the input types "keyboard", "mouse", "vjoy" in that order, skipping missing and
// empty maps; labels come from the label map (empty when it has none).
std::vector<ParsePart> buildParserParts(const std::map<std::string, BindingMap>& maps,
                                        const std::map<std::string, std::string>& labels);

// Bindings per category: the binding's trimmed Category, else the action ID before its first
// "." (or else "_") when that stands after the first character, else "other".
CategoryCounts countBindingCategories(const BindingMap& bindings);

// The category countBindingCategories gives one binding.
std::string bindingCategory(const std::string& action_id, const BindingDef& def);

}  // namespace ombrel::bindings
