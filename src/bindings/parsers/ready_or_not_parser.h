// The Ready or Not input settings ("Input.ini"): the keyboard and mouse action mappings of the
// engine's input-settings section, each action listed once (keyboard first) in the parts
// Keyboard and Mouse. Game-pad mappings are dropped.
#pragma once

#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

class readyOrNotInputParser final : public PartedFileParser {
 public:
  // "keyboard" or "mouse"; empty or "all" is the whole file; anything else nothing.
  base::Result<BindingMap> ParseWithOptions(const std::string& path,
                                            const ParseOptions& options) override;
  base::Result<std::vector<ParsePart>> Parts(const std::string& path,
                                             const ParseOptions& options) override;
};

// The fixed table, then the word rules ("misc" when none matches).
std::string categorizeReadyOrNotAction(std::string_view action_name);

}  // namespace ombrel::bindings
