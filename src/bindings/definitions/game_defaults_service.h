// Per game, the action definition that default keys, composite defaults and action summaries
// come from: the first-party definitions of the game catalogue and the effective definitions
// built from a game's layers. Both arrive in two phases: a prepare call that parses and
// validates without touching the service and returns a publish callback that the caller runs
// when it commits its own state, so a failed or abandoned update changes nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"
#include "bindings/binding_model.h"

namespace ombrel::bindings {

using PublishFunc = std::function<void()>;

class GameDefaultsService {
 public:
  virtual ~GameDefaultsService() = default;
  virtual std::vector<ActionSummary> GetActionSummaries(const std::string& game_id) = 0;
  virtual BindingMap GetAllDefaults(const std::string& game_id) = 0;
  virtual std::optional<BindingDef> GetDefaultBinding(const std::string& game_id,
                                                      const std::string& action_id) = 0;
};

struct PreparedEffectiveDefinition {
  std::vector<ActionSummary> summaries;
  PublishFunc publish;
};

class GameDefinitionCatalogue : public GameDefaultsService {
 public:
  // The first-party definition as YAML (actions sorted by identifier, game as asked), or none.
  virtual std::optional<std::string> GetOmbrelDefinition(const std::string& game_id) = 0;
  virtual base::Result<PreparedEffectiveDefinition> PrepareEffectiveDefinition(
      const std::string& game_id, const std::string& content) = 0;
};

class FirstPartyDefaultsCatalogue {
 public:
  virtual ~FirstPartyDefaultsCatalogue() = default;
  // Definition texts per game ID; action IDs each game must define.
  virtual base::Result<PublishFunc> PrepareFirstPartyDefaults(
      const std::map<std::string, std::vector<std::string>>& definitions,
      const std::map<std::string, std::vector<std::string>>& required_actions) = 0;
};

class gameDefaultsService final : public GameDefinitionCatalogue,
                                  public FirstPartyDefaultsCatalogue {
 public:
  std::vector<ActionSummary> GetActionSummaries(const std::string& game_id) override;
  BindingMap GetAllDefaults(const std::string& game_id) override;
  std::optional<BindingDef> GetDefaultBinding(const std::string& game_id,
                                              const std::string& action_id) override;
  std::optional<std::string> GetOmbrelDefinition(const std::string& game_id) override;
  base::Result<PreparedEffectiveDefinition> PrepareEffectiveDefinition(
      const std::string& game_id, const std::string& content) override;
  base::Result<PublishFunc> PrepareFirstPartyDefaults(
      const std::map<std::string, std::vector<std::string>>& definitions,
      const std::map<std::string, std::vector<std::string>>& required_actions) override;

 private:
  // Published lists are never changed afterwards, so readers hold them without copying.
  using ActionList = std::shared_ptr<const std::vector<DefaultActionDef>>;

  // The game's effective list when one was published (even an empty one), else its
  // first-party list, else none.
  ActionList getActions(const std::string& game_id) const;
  ActionList getFirstPartyActions(const std::string& game_id) const;

  mutable std::shared_mutex mu;
  std::map<std::string, ActionList> cache;      // first-party, sorted by identifier
  std::map<std::string, ActionList> effective;  // one entry per published game
};

std::shared_ptr<gameDefaultsService> newGameDefaultsService();

}  // namespace ombrel::bindings
