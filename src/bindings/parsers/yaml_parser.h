// The binding parser of action-definition files (format "yaml"). One instance reads one file;
// its warnings always belong to its most recent read.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

class yamlParser : public Parser, public ActionMetadataParser, public ParseWarningProvider {
 public:
  explicit yamlParser(std::string config_dir = {}) : configDir(std::move(config_dir)) {}

  // The bindings of the file's actions that have a default key or are composites.
  base::Result<BindingMap> Parse(const std::string& path) override;
  // Summaries of all the file's actions, those without a default included.
  base::Result<std::vector<ActionSummary>> ParseActionMetadata(const std::string& path) override;
  // A copy of the last read's warnings.
  std::vector<std::string> ParseWarnings() const override { return warnings; }

  // The file's normalised actions: at most 1 MiB on disk, one strict document (later ones are
  // not looked at) of schema version 1 with at most 1000 valid actions.
  base::Result<std::vector<DefaultActionDef>> parseYAMLFile(const std::string& path);

  // Normalises and validates in place, appending translation warnings to this parser's list.
  base::Error normaliseAndValidateActions(std::vector<DefaultActionDef>& actions);

 private:
  std::string configDir;
  std::vector<std::string> warnings;
};

}  // namespace ombrel::bindings
