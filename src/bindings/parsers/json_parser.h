// Generic JSON binding files written by hand: an object of categories, each an object of
// actions whose value is a key name or {"key", "modifiers", "type", "successiveCalls"}.
// At most 1 MiB and 1000 actions.
#pragma once

#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

class jsonParser final : public Parser {
 public:
  base::Result<BindingMap> Parse(const std::string& path) override;
};

// The bindings of a file's text (the limits on size and actions included).
base::Result<BindingMap> parseJSONBindings(std::string_view text);

}  // namespace ombrel::bindings
