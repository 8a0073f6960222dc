// The Elite Dangerous ".binds" files: each action keeps at most one binding per input type,
// and is listed once, on its most preferred input type (keyboard, then mouse, then
// controller), in the parts Keyboard, Mouse and Controller.
#pragma once

#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

class eliteDangerousParser final : public PartedFileParser {
 public:
  // "keyboard", "mouse", "vjoy" or "controller"; empty or "all" is the whole file.
  base::Result<BindingMap> ParseWithOptions(const std::string& path,
                                            const ParseOptions& options) override;
  base::Result<std::vector<ParsePart>> Parts(const std::string& path,
                                             const ParseOptions& options) override;
};

// The category of an action from the words in its ID ("misc" when none).
std::string categoryForEliteDangerousAction(std::string_view action_id);

}  // namespace ombrel::bindings
