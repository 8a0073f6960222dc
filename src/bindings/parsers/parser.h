// The parser roles. Every parser offers Parser and may offer any of the others; callers test
// for a capability (As<...>) before using it. A parser opens and reads its file at each call and
// caches nothing between calls.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"
#include "bindings/binding_model.h"
#include "bindings/parsers/parse_result.h"

namespace ombrel::bindings {

class Parser {
 public:
  virtual ~Parser() = default;
  virtual base::Result<BindingMap> Parse(const std::string& path) = 0;
};

// The map of the part the options select; an empty InputType gives the same map as Parse.
class ConfigurableParser {
 public:
  virtual ~ConfigurableParser() = default;
  virtual base::Result<BindingMap> ParseWithOptions(const std::string& path,
                                                    const ParseOptions& options) = 0;
};

// The parts of a file, ordered "keyboard", "mouse", "vjoy", only those with an action.
class PartAwareParser {
 public:
  virtual ~PartAwareParser() = default;
  virtual base::Result<std::vector<ParsePart>> Parts(const std::string& path,
                                                     const ParseOptions& options) = 0;
};

class ActionMetadataParser {
 public:
  virtual ~ActionMetadataParser() = default;
  virtual base::Result<std::vector<ActionSummary>> ParseActionMetadata(const std::string& path) = 0;
};

// The warnings of the parser's last parse.
class ParseWarningProvider {
 public:
  virtual ~ParseWarningProvider() = default;
  virtual std::vector<std::string> ParseWarnings() const = 0;
};

// The games' own files, which split into parts by input type: Parse is the whole file, as
// ParseWithOptions with empty options.
class PartedFileParser : public Parser, public ConfigurableParser, public PartAwareParser {
 public:
  base::Result<BindingMap> Parse(const std::string& path) final {
    return ParseWithOptions(path, ParseOptions{});
  }
};

// The capability of a parser, or null when it does not offer it.
template <typename Capability>
Capability* As(Parser* parser) {
  return dynamic_cast<Capability*>(parser);
}

}  // namespace ombrel::bindings
