// GameDefinitionService: the one owner of every game's definition stack. It loads the stored
// stacks at start-up, makes a first-party game's default stack on first use, keeps one
// prepared snapshot per game whose effective definition the runtime serves, persists every
// change in the game's file and tells the UI when a game's definition changed. A stack that
// cannot be read, validated or composed fails closed: its game runs with no actions.
//
// Locks: runtimeRefreshMu (held for a whole runtime-changing operation) before mu (all state).
// Events, the change handler and the community hook run with mu released.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/event_emitter.h"
#include "app/gamelibrary/definition_model.h"
#include "app/gamelibrary/effective_game.h"
#include "base/random.h"
#include "bindings/game_defaults_service.h"

namespace ombrel::app {

class GameDefinitionService {
 public:
  using ChangeHandler = std::function<base::Error(const std::string& game_id)>;
  using CommunityMutation =
      std::function<base::Error(const std::string& game_id, const std::vector<std::string>& confirm_actions,
                                const std::function<base::Error()>& commit,
                                const std::function<base::Error()>& rollback)>;

  // dir is the "game-definitions" folder of the configuration folder.
  GameDefinitionService(std::shared_ptr<bindings::GameDefinitionCatalogue> catalogue, std::filesystem::path dir,
                        base::RandomSource* random = nullptr);

  // Stores the event sink and runs the start-up load; the service is usable even when it fails.
  base::Error startup(std::shared_ptr<EventEmitter> events);
  void setChangeHandler(ChangeHandler handler);
  // Set before start-up.
  CommunityMutation communityMutation;

  // Bound to the UI.
  base::Result<GameDefinitionStack> GetDefinitions(const std::string& game_id);
  base::Result<GameDefinitionStack> SaveDefinitions(const GameDefinitionStack& given);
  base::Result<GameDefinitionStack> CreateGame(const std::string& name);

  // For other services.
  base::Result<GameConfig> effectiveGame(const std::string& game_id);
  std::vector<std::string> customGameIDs();
  base::Result<GameDefinitionStack> refreshRuntimeWithWarnings(const std::string& game_id,
                                                               std::vector<base::Error> warnings);
  void rememberRuntimeWarning(const std::string& game_id, const base::Error& err);
  base::Result<GameDefinitionStack> ensureLocalGame(const std::string& game_id, const std::string& name);
  // Game discovery's admission (discovery_admission.cpp): the lock under which the association
  // store takes discoveries in, and whether a game may take them (the lock held).
  std::unique_lock<std::mutex> lockForDiscoveryAdmission();
  bool discoveryAdmittedLocked(const std::string& game_id);

 private:
  struct PreparedSnapshot {
    GameDefinitionStack stack;
    std::function<void()> publish;
  };

  base::Error loadDefinitionsLocked();
  base::Result<storedGameDefinitionStack> stackLocked(const std::string& game_id);
  base::Result<storedGameDefinitionStack> loadStoredLocked(const std::string& game_id);
  base::Error rebaseStoredGameLocked(storedGameDefinitionStack& s);
  base::Result<GameDefinitionStack> snapshotLocked(const storedGameDefinitionStack& s);
  base::Result<PreparedSnapshot> prepareSnapshotLocked(const storedGameDefinitionStack& s);
  base::Error failClosedLocked(const std::string& game_id);
  base::Error persistLocked(const storedGameDefinitionStack& s);
  bool gameExistsLocked(const std::string& game_id);
  void commitLocked(const storedGameDefinitionStack& s, PreparedSnapshot& prepared);
  void emitDefinitionChange(const std::string& game_id, const std::string& revision);
  // Sends the events, runs the handler and returns the prepared stack with the refresh error.
  GameDefinitionStack finishMutation(const std::string& game_id, GameDefinitionStack prepared);
  std::filesystem::path fileOf(const std::string& game_id) const;

  std::mutex runtimeRefreshMu;
  std::mutex mu;
  std::shared_ptr<EventEmitter> events_;
  const std::filesystem::path dir_;
  const std::shared_ptr<bindings::GameDefinitionCatalogue> catalogue_;
  base::RandomSource* random_;
  bool startupPending_ = true;
  std::map<std::string, storedGameDefinitionStack> stacks_;
  std::map<std::string, GameDefinitionStack> snapshots_;
  std::map<std::string, bool> loaded_;
  std::map<std::string, std::string> refreshErrors_;
  std::map<std::string, uint64_t> safetyEpochs_;
  ChangeHandler onChange_;
};

}  // namespace ombrel::app
