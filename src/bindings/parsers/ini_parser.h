// Generic INI binding files written by hand: "[category]" sections of "action = key" or
// "action = vjoy:DEVICE:BUTTON" entries.
#pragma once

#include <string_view>

#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

class iniParser final : public Parser {
 public:
  base::Result<BindingMap> Parse(const std::string& path) override;
};

// One trimmed value: "vjoy:D:B", a single character, an alias (ENTER, RETURN, SPACE, TAB, ESC,
// ESCAPE) or any other text as one upper-case key name.
base::Result<BindingDef> parseINIValue(std::string_view value);

}  // namespace ombrel::bindings
