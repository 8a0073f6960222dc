#include "bindings/parsers/yaml_parser.h"

#include "bindings/parsers/capped_file.h"
#include "bindings/definitions/definition_conversion.h"
#include "bindings/definitions/definition_rules.h"
#include "bindings/definitions/definition_yaml_reader.h"

namespace ombrel::bindings {

base::Error yamlParser::normaliseAndValidateActions(std::vector<DefaultActionDef>& actions) {
  return bindings::normaliseAndValidateActions(actions, warnings);
}

base::Result<std::vector<DefaultActionDef>> yamlParser::parseYAMLFile(const std::string& path) {
  warnings.clear();
  std::string data = TRY(readSizeLimitedFile(path, kMaxDefinitionBytes));
  ActionDefaultMap doc = TRY_WRAP(decodeDefinitionYAML(data), "invalid YAML");
  if (doc.SchemaVersion != 1) return base::Failf("unsupported schema version: {}", doc.SchemaVersion);
  const auto count = static_cast<int64_t>(doc.Actions.size());
  if (count > kMaxDefinitionActions) {
    return base::Failf("too many actions ({} > {} max)", count, kMaxDefinitionActions);
  }
  TRY(normaliseAndValidateActions(doc.Actions));
  return std::move(doc.Actions);
}

base::Result<BindingMap> yamlParser::Parse(const std::string& path) {
  std::vector<DefaultActionDef> actions = TRY(parseYAMLFile(path));
  BindingMap out;
  for (const DefaultActionDef& a : actions) {
    if (std::optional<BindingDef> def = convertDefault(a)) out[a.ID] = std::move(*def);
  }
  return out;
}

base::Result<std::vector<ActionSummary>> yamlParser::ParseActionMetadata(const std::string& path) {
  return definitionActionSummaries(TRY(parseYAMLFile(path)));
}

}  // namespace ombrel::bindings
