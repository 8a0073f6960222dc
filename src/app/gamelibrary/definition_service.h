// GameDefinitionService: the one owner of every game's definition stack. It loads the stored
// stacks at start-up, makes a first-party game's default stack on first use, keeps one
// prepared snapshot per game whose effective definition the runtime serves, persists every
// change in the game's file and tells the UI when a game's definition changed. A stack that
// cannot be read, validated or composed fails closed: its game runs with no actions.
//
// Locks: runtimeRefreshMu (held for a whole runtime-changing operation) before mu (all state).
// Events, the change handler and the community hook run with mu released.
#pragma once

#include "platform/files/store_lock.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/event_emitter.h"
#include "app/gamelibrary/community_installation.h"
#include "app/gamelibrary/definition_model.h"
#include "app/gamelibrary/effective_game.h"
#include "base/crypto/random.h"
#include "bindings/definitions/game_defaults_service.h"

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
  // The shell's profile pause around every change of a community game; set before start-up.
  void setCommunityMutation(CommunityMutation hook);
  // Ends the game's running profile when a community game is quarantined.
  void setEmergencyCommunityStop(ChangeHandler stop);

  // The community service's one way to change a community game: installs, updates, rollbacks,
  // withdrawals (no pack) and uninstalls. commit makes the service's own state match the new
  // stack, undo restores it. Callers hold the community service's lock.
  // runMutationHook false commits directly, without the shell's profile pause: for the
  // start-up reconciliation, which runs before any profile of the game can.
  base::Error replaceCommunity(const std::optional<gamepack::Pack>& pack, const std::function<base::Error()>& commit,
                               const std::function<base::Error()>& undo, const CommunityInstallation& record,
                               bool runMutationHook = true);
  // The community stacks in memory, for the start-up reconciliation.
  struct CommunityStack {
    std::string gameID;
    std::optional<CommunityInstallation> record;
    std::string pack;  // the stored pack's JSON, "" when none
  };
  std::vector<CommunityStack> communityStacks();
  // "ombrel:game-library-changed" alone, for a change of a community record only.
  void emitLibraryChanged(const std::string& game_id);
  // Switches a community game off until the process ends; nothing of it is written to a file.
  base::Error quarantineCommunityWithStatus(const std::string& game_id, const std::string& status);

  // Bound to the UI.
  base::Result<GameDefinitionStack> GetDefinitions(const std::string& game_id);
  base::Result<GameDefinitionStack> SaveDefinitions(const GameDefinitionStack& given);
  base::Result<GameDefinitionStack> CreateGame(const std::string& name);

  // Authoring: the game's whole definition as one pack, and an edited pack saved as the
  // smallest set of local-layer changes.
  base::Result<gamepack::Pack> GetAuthoring(const std::string& game_id);
  base::Result<gamepack::Pack> GetBaseAuthoring(const std::string& game_id);
  base::Result<GameDefinitionStack> SaveAuthoring(const std::string& game_id, const std::string& revision,
                                                  const gamepack::Pack& edited);
  // Packs in and out: the publishable pack, its text, and a pack imported as a new local game.
  base::Result<gamepack::Pack> GetPublicationPack(const std::string& game_id);
  base::Result<std::string> ExportPack(const std::string& game_id);
  base::Result<GameDefinitionStack> ImportPack(const std::string& text);
  static base::Result<bindings::ActionDefaultMap> ParseActionContent(const std::string& text);
  static base::Result<std::string> FormatActionContent(const bindings::ActionDefaultMap& doc);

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
  bool discoveryResourceAdmittedLocked(const std::string& game_id);

 private:
  struct PreparedSnapshot {
    GameDefinitionStack stack;
    std::function<void()> publish;
  };

  base::Error loadDefinitions();
  base::Result<storedGameDefinitionStack> stackLocked(const std::string& game_id);
  base::Result<storedGameDefinitionStack> loadStoredLocked(const std::string& game_id);
  base::Error rebaseStoredGameLocked(storedGameDefinitionStack& s);
  base::Result<GameDefinitionStack> snapshotLocked(const storedGameDefinitionStack& s);
  // A quarantined game's view shows its quarantine status and publishes nothing, unless the
  // quarantine is to be lifted by the change being prepared.
  base::Result<PreparedSnapshot> prepareSnapshotLocked(const storedGameDefinitionStack& s,
                                                       bool applyQuarantine = true);
  base::Result<std::optional<storedGameDefinitionStack>> existingStackLocked(const std::string& game_id);
  base::Error failClosedLocked(const std::string& game_id);
  base::Error persistLocked(const storedGameDefinitionStack& s);
  // The definitions folder's lock across processes (the application and ombrel-dev on one
  // configuration folder): held by every definition write, and by a creation from the test of a
  // free ID to the write, so two creations never take one ID.
  base::Result<platform::StoreFileLock> lockDefinitions() const;
  base::Error writeStackFile(const storedGameDefinitionStack& s);
  bool gameExistsLocked(const std::string& game_id);
  void commitLocked(const storedGameDefinitionStack& s, PreparedSnapshot& prepared);
  void emitDefinitionChange(const std::string& game_id, const std::string& revision);
  // Sends the events, runs the handler and returns the prepared stack with the refresh error.
  GameDefinitionStack finishMutation(const std::string& game_id, GameDefinitionStack prepared);
  std::filesystem::path fileOf(const std::string& game_id) const;
  CommunityMutation communityMutationHook();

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
  std::map<std::string, std::string> quarantined_;  // game ID to the status shown
  ChangeHandler onChange_;
  CommunityMutation communityMutation_;
  ChangeHandler emergencyCommunityStop_;
};

}  // namespace ombrel::app
