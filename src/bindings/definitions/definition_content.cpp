#include "bindings/definitions/definition_content.h"

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_rules.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/definitions/definition_yaml_writer.h"

namespace ombrel::bindings {

base::Error normaliseAndCheckActions(std::vector<DefaultActionDef>& actions) {
  std::vector<std::string> dropped;
  TRY(normaliseAndValidateActions(actions, dropped));
  return validateDefinitionDefaultKeys(actions);
}

base::Result<DefinitionContent> parseDefinitionContentLimit(std::string_view game_id,
                                                            std::string_view content,
                                                            int64_t action_limit) {
  if (static_cast<int64_t>(content.size()) > kMaxDefinitionBytes) {
    return base::Failf("game definition content exceeds {} bytes", kMaxDefinitionBytes);
  }
  bool only_document = false;
  ActionDefaultMap doc =
      TRY_WRAP(decodeDefinitionYAML(content, &only_document), "invalid game definition YAML");
  if (!only_document) return base::Failf("game definition must contain exactly one YAML document");
  if (doc.SchemaVersion != 1) return base::Failf("unsupported schema version: {}", doc.SchemaVersion);
  const std::string_view game = base::TrimUnicodeSpace(doc.Game);
  if (!game.empty() && game != game_id) {
    return base::Failf("game definition targets {}, expected {}", base::Quote(game),
                       base::Quote(game_id));
  }
  const auto count = static_cast<int64_t>(doc.Actions.size());
  if (count > action_limit) return base::Failf("too many actions ({} > {} max)", count, action_limit);
  DefinitionContent out{.written = cloneDefaultActionDefs(doc.Actions),
                        .normalised = std::move(doc.Actions)};
  TRY(normaliseAndCheckActions(out.normalised));
  for (DefaultActionDef& a : out.written) a.ID = std::string(base::TrimUnicodeSpace(a.ID));
  return out;
}

base::Result<std::string> marshalDefinitionContent(std::string_view game_id,
                                                   const std::vector<DefaultActionDef>& actions) {
  ActionDefaultMap doc{.SchemaVersion = 1, .Game = std::string(game_id), .Actions = actions};
  return TRY_WRAP(encodeDefinitionYAML(doc), "encode game definition YAML");
}

}  // namespace ombrel::bindings
