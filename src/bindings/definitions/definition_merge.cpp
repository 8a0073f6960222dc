#include "bindings/definitions/definition_merge.h"

#include <map>

#include "base/text/unicode.h"
#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_rules.h"

namespace ombrel::bindings {
namespace {

bool Stated(std::string_view written) { return !base::TrimUnicodeSpace(written).empty(); }

// Takes from the normalised action each field its written form states.
void Overlay(DefaultActionDef& into, const DefaultActionDef& written, const DefaultActionDef& norm) {
  into.ID = norm.ID;
  if (Stated(written.Description)) into.Description = norm.Description;
  if (Stated(written.Category)) into.Category = norm.Category;
  if (Stated(written.SuccessiveCalls)) into.SuccessiveCalls = norm.SuccessiveCalls;
  if (!written.Translations.empty()) into.Translations = norm.Translations;
  if (written.DefaultKey) {
    into.DefaultKey = norm.DefaultKey;
    into.Type.clear();
    into.Actions.clear();
    into.InterActionDelayMs.reset();
  }
  if (Stated(written.Type)) {
    into.Type = norm.Type;
    into.Actions = norm.Actions;
    into.InterActionDelayMs = norm.InterActionDelayMs;
    if (into.Type == "composite") into.DefaultKey.reset();
  }
}

}  // namespace

base::Result<std::string> MergeDefinitionContents(std::string_view game_id,
                                                  const std::vector<std::string>& texts) {
  const std::string game(base::TrimUnicodeSpace(game_id));
  if (!validGameID(game)) return base::Failf("invalid game definition gameId");
  std::map<std::string, DefaultActionDef> merged;  // sorted by identifier in byte order
  for (auto text = texts.rbegin(); text != texts.rend(); ++text) {
    DefinitionContent content = TRY(parseDefinitionContentLimit(game, *text, kMaxDefinitionActions));
    for (size_t i = 0; i < content.written.size(); ++i) {
      Overlay(merged[content.written[i].ID], content.written[i], content.normalised[i]);
    }
    if (merged.size() > static_cast<size_t>(kMaxEffectiveDefinitionActions)) {
      return base::Failf("total action count exceeds limit ({} > {})", merged.size(),
                         kMaxEffectiveDefinitionActions);
    }
  }
  std::vector<DefaultActionDef> actions;
  actions.reserve(merged.size());
  for (auto& [id, action] : merged) actions.push_back(std::move(action));
  TRY(normaliseAndCheckActions(actions));
  return marshalDefinitionContent(game, actions);
}

}  // namespace ombrel::bindings
