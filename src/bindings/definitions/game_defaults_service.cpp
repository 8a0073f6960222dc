#include "bindings/definitions/game_defaults_service.h"

#include <algorithm>
#include <mutex>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_conversion.h"
#include "bindings/definitions/definition_rules.h"
#include "bindings/definitions/definition_validation.h"
#include "bindings/parsers/star_citizen_activation_modes.h"

namespace ombrel::bindings {
namespace {

void SortByID(std::vector<DefaultActionDef>& actions) {
  std::sort(actions.begin(), actions.end(),
            [](const DefaultActionDef& a, const DefaultActionDef& b) { return a.ID < b.ID; });
}

base::Error TooMany(const std::string& game, size_t count) {
  return base::Error::Format("game {} total action count exceeds limit ({} > {})",
                             base::Quote(game), count, kMaxEffectiveDefinitionActions);
}

// The game's first-party list from its texts: a later text's action replaces the whole action
// of an earlier text with the same identifier.
base::Result<std::vector<DefaultActionDef>> GatherFirstParty(const std::string& game,
                                                             const std::vector<std::string>& texts) {
  if (!validGameID(game) || game == "custom") {
    return base::Failf("invalid first-party game id {}", base::Quote(game));
  }
  std::vector<DefaultActionDef> gathered;
  std::map<std::string, size_t> index;
  for (size_t n = 0; n < texts.size(); ++n) {
    if (gathered.size() > static_cast<size_t>(kMaxEffectiveDefinitionActions)) {
      return base::Fail(TooMany(game, gathered.size()));
    }
    DefinitionContent content = TRY_WRAP(
        parseDefinitionContentLimit(game, texts[n], kMaxDefinitionActions),
        fmt::format("game {} definition {}", base::Quote(game), n + 1));
    for (DefaultActionDef& a : content.normalised) {
      auto [it, added] = index.emplace(a.ID, gathered.size());
      if (added) {
        gathered.push_back(std::move(a));
      } else {
        gathered[it->second] = std::move(a);
      }
    }
  }
  if (gathered.size() > static_cast<size_t>(kMaxEffectiveDefinitionActions)) {
    return base::Fail(TooMany(game, gathered.size()));
  }
  TRY_WRAP(normaliseAndCheckActions(gathered), fmt::format("game {}", base::Quote(game)));
  SortByID(gathered);
  return gathered;
}

}  // namespace

std::shared_ptr<gameDefaultsService> newGameDefaultsService() {
  return std::make_shared<gameDefaultsService>();
}

gameDefaultsService::ActionList gameDefaultsService::getActions(const std::string& game_id) const {
  {
    std::shared_lock lock(mu);
    if (auto it = effective.find(game_id); it != effective.end()) return it->second;
  }
  return getFirstPartyActions(game_id);
}

gameDefaultsService::ActionList gameDefaultsService::getFirstPartyActions(
    const std::string& game_id) const {
  std::shared_lock lock(mu);
  auto it = cache.find(game_id);
  return it == cache.end() ? nullptr : it->second;
}

std::optional<BindingDef> gameDefaultsService::GetDefaultBinding(const std::string& game_id,
                                                                 const std::string& action_id) {
  ActionList actions = getActions(game_id);
  if (!actions) return std::nullopt;
  for (const DefaultActionDef& a : *actions) {
    if (a.ID != action_id) continue;
    if (std::optional<BindingDef> def = convertDefault(a)) return def;
  }
  return std::nullopt;
}

BindingMap gameDefaultsService::GetAllDefaults(const std::string& game_id) {
  BindingMap out;
  if (ActionList actions = getActions(game_id)) {
    for (const DefaultActionDef& a : *actions) {
      if (std::optional<BindingDef> def = convertDefault(a)) out.emplace(a.ID, std::move(*def));
    }
  }
  return out;
}

std::vector<ActionSummary> gameDefaultsService::GetActionSummaries(const std::string& game_id) {
  ActionList actions = getActions(game_id);
  return actions ? definitionActionSummaries(*actions) : std::vector<ActionSummary>{};
}

std::optional<std::string> gameDefaultsService::GetOmbrelDefinition(const std::string& game_id) {
  ActionList actions = getFirstPartyActions(game_id);
  if (!actions || actions->empty()) return std::nullopt;
  std::vector<DefaultActionDef> copy = cloneDefaultActionDefs(*actions);
  SortByID(copy);
  base::Result<std::string> text = marshalDefinitionContent(game_id, copy);
  if (!text) return std::nullopt;
  return std::move(*text);
}

base::Result<PreparedEffectiveDefinition> gameDefaultsService::PrepareEffectiveDefinition(
    const std::string& game_id, const std::string& content) {
  std::string game(base::TrimUnicodeSpace(game_id));
  auto actions = std::make_shared<const std::vector<DefaultActionDef>>(
      TRY(parseEffectiveDefinitionContent(game, content)));
  PreparedEffectiveDefinition out;
  out.summaries = definitionActionSummaries(*actions);
  out.publish = [this, game = std::move(game), actions] {
    std::unique_lock lock(mu);
    effective[game] = actions;
  };
  return out;
}

base::Result<PublishFunc> gameDefaultsService::PrepareFirstPartyDefaults(
    const std::map<std::string, std::vector<std::string>>& definitions,
    const std::map<std::string, std::vector<std::string>>& required_actions) {
  std::map<std::string, ActionList> lists;
  for (const auto& [game, texts] : definitions) {
    lists[game] = std::make_shared<const std::vector<DefaultActionDef>>(
        TRY(GatherFirstParty(game, texts)));
  }
  for (const auto& [game, required] : required_actions) {
    auto it = lists.find(game);
    for (const std::string& id : required) {
      const bool found = it != lists.end() &&
                         std::ranges::binary_search(*it->second, id, std::less{},
                                                    &DefaultActionDef::ID);
      if (!found) {
        return base::Failf("game {} requires unknown action {}", base::Quote(game),
                           base::Quote(id));
      }
    }
  }
  auto sc = lists.find("star-citizen");
  auto modes = makeStarCitizenActivationModes(
      sc == lists.end() ? std::vector<DefaultActionDef>{} : *sc->second);
  return PublishFunc([this, lists = std::move(lists), modes = std::move(modes)] {
    std::unique_lock lock(mu);
    cache = lists;
    storeStarCitizenActivationModes(modes);
  });
}

}  // namespace ombrel::bindings
