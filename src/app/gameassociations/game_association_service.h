// GameAssociationService: per account, the executables that identify each game on this
// machine ("game-associations.json" in the configuration folder). Profiles receive their game's
// enabled entries as their linked executables; process matching, start-up validation and game
// discovery read and extend them.
//
// Every operation captures the account authority once and holds it (a read hold on the account
// service's transitions) for its run. Lock order: the authority hold, the game-definition lock
// (discovery admission only), mu_, the profile service's lock. The change handler and UI events
// run with mu_ released; a failing handler rolls the change back where nothing newer wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/event_emitter.h"
#include "app/gameassociations/association_records.h"
#include "app/gameassociations/discovery_candidate.h"
#include "app/gamelibrary/game_config.h"
#include "app/profiles/profile_store.h"
#include "base/errors/error.h"
#include "platform/folders/windows_drives.h"

namespace ombrel::app {

// The account as the store needs it: a consistent view and a hold on account transitions.
class AssociationAccount {
 public:
  struct View {
    AuthState state{};
    std::string accessToken{};
    uint64_t sessionGeneration = 0;
    uint64_t authorityGeneration = 0;
  };
  virtual ~AssociationAccount() = default;
  virtual View view() = 0;
  // fn runs while no account transition can begin or complete.
  virtual void withTransitionsHeld(const std::function<void()>& fn) = 0;
};

// The game definitions' side of discovery admission.
class DiscoveryAdmissionGate {
 public:
  virtual ~DiscoveryAdmissionGate() = default;
  // Takes the game-definition lock; the returned function releases it.
  virtual std::function<void()> lock() = 0;
  // Whether the game may take discoveries (the lock held).
  virtual bool admittedLocked(const std::string& game_id) = 0;
};

struct AssociationFileInfo {
  int64_t size = 0;
  int64_t modifiedNanos = 0;
  uint64_t device = 0, inode = 0;
  bool directory = false;
};
// "missing" errors are IsFileMissing; every other error is an inaccessible file.
using AssociationFileStatus = std::function<base::Result<AssociationFileInfo>(const std::string& windowsPath)>;
using AssociationIconExtractor = std::function<base::Result<std::string>(const std::string& windowsPath)>;

struct GameAssociationDeps {
  std::filesystem::path configDir;
  std::shared_ptr<ProfileService> profiles;                 // may be null
  std::function<std::vector<GameConfig>()> effectiveGames;  // the game configuration service; may be empty
  std::shared_ptr<AssociationAccount> account;              // null: see localDevelopmentIdentity
  std::shared_ptr<DiscoveryAdmissionGate> admission;        // null: every game is admitted
  // Without an account service: true (development builds) uses the fixed signed-in local
  // identity; false acts as signed out.
  bool localDevelopmentIdentity = false;
  std::shared_ptr<platform::DriveMap> drives;  // the default map when null
  AssociationIconExtractor extractIcon;        // extractExecutableIcon through the drive map when empty
  AssociationFileStatus stat;                  // lstat through the drive map when empty
  std::function<base::Error(const std::filesystem::path&, std::string_view)> write;  // tests
};

struct StartupExecutableIssue {
  std::string GameKey{}, GameName{}, AssociationID{}, Executable{}, Path{}, Kind{};
};
struct StartupExecutableValidationResult {
  std::string OwnerID{}, SnapshotRevision{};
  int64_t CheckedCount = 0, UncheckableCount = 0;
  std::vector<StartupExecutableIssue> Issues{};
};
std::string EncodeStartupExecutableValidationResult(const StartupExecutableValidationResult& r);

using GameAssociationChangeHandler = std::function<base::Error(const std::string& game_key)>;

// Whether the stored file was found damaged at load, so the store started empty; the damaged
// bytes are moved to SetAsidePath at the first write.
struct GameAssociationStoreStatus {
  bool Damaged = false;
  std::string Problem{};       // why the file did not load
  std::string SetAsidePath{};  // empty until the damaged file has been moved aside
};

class GameAssociationService {
 public:
  explicit GameAssociationService(GameAssociationDeps deps);

  // --- Bound to the UI ---
  base::Result<GameAssociationState> GetAssociations(const std::string& game_key);
  base::Result<std::vector<GameAssociationState>> ListAssociations();
  base::Result<GameAssociationState> SaveAssociations(const GameAssociationState& state);
  base::Result<StartupExecutableValidationResult> ValidateStartupExecutables(const std::string& expected_owner);
  // So the UI can say the store was found damaged and started empty.
  GameAssociationStoreStatus StoreStatus();

  // --- The application ---
  void setChangeHandler(GameAssociationChangeHandler handler);
  base::Error startup(std::shared_ptr<EventEmitter> events);
  base::Error ensureLoaded();

  gameAssociationAuthority captureAuthority();
  // Runs fn under the hold when the authority is still current, else fails with
  // errGameAssociationAuthorityChanged() and does not run it.
  base::Error withAuthorityHeld(const gameAssociationAuthority& a, const std::function<base::Error()>& fn);
  base::Error reconcileCapturedAuthority(const std::vector<GameConfig>& games, const gameAssociationAuthority& a);

  base::Error applyDiscoveries(const std::map<std::string, gameDiscoveryCandidate>& candidates,
                               const gameAssociationAuthority& a);
  std::vector<gameDiscoveryCandidate> discoveryInstallations(const std::vector<GameConfig>& games,
                                                             const gameAssociationAuthority& a);

  base::Error migrateLegacyProfiles();
  base::Result<std::string> gameDefinitionConversionTarget(const std::string& source_key,
                                                           const gameAssociationAuthority& a);
  base::Result<std::vector<std::string>> commitLegacyGameDefinitionConversion(
      const std::string& target, const gameAssociationAuthority& a, const legacyGameDefinitionConversionPlan& plan);
  base::Error refreshCommittedGameKey(const std::string& game_key);
  std::vector<LinkedExecutable> projectProfile(const Profile& p);
  std::string findEnabledGameKey(const std::string& image_name, const std::string& executable_path);

  static std::string startupExecutableOwnerID(const gameAssociationAuthority& a);
  static bool concreteExecutablePath(std::string_view path);
  bool startupExecutablePathIsLocal(std::string_view path) const;
  // A rooted path of this machine ("\home\u\game" or "/home/u/game"), not a share or a device.
  static bool hostExecutablePath(std::string_view path);
  bool startupHostPathIsLocal(std::string_view path) const;

 private:
  // The states the current authority sees, without their icons.
  base::Result<std::vector<GameAssociationState>> listVisibleStates();
  using StateMap = std::map<std::string, storedGameAssociationState>;
  struct ChangeEntry {
    std::string gameKey;
    storedGameAssociationState previous{}, candidate{};
    bool previousExists = false, candidateExists = false;
    uint64_t committedVersion = 0;
  };
  using Change = std::map<std::string, ChangeEntry>;
  struct StartupGame {
    std::string GameKey{}, GameName{};
    std::vector<GameExecutableAssociation> Executables;
  };
  struct Snapshot {
    std::string ownerID{}, revision{};
    std::vector<StartupGame> games;
  };
  struct IconEntry {
    std::string dataURL{};
    base::Error err{};
  };

  base::Error load();
  base::Error persistLocked();
  // The UI form without its icon (added by the caller once mu_ is released).
  static GameAssociationState snapshotOf(const storedGameAssociationState& s);
  std::vector<std::string> candidateOwnerIDs(const gameAssociationAuthority& a) const;
  storedGameAssociationState visibleStateForAuthorityLocked(const std::string& game_key,
                                                           const gameAssociationAuthority& a) const;
  storedGameAssociationState stateForProfileLocked(const Profile& p, const gameAssociationAuthority& a,
                                                   const std::string& game_key) const;
  bool hasAuthorityStateLocked(const std::string& game_key, const gameAssociationAuthority& a) const;
  void replaceAuthorityStateLocked(const gameAssociationAuthority& a, storedGameAssociationState s);
  void addAuthorityGameAssociationKeys(std::map<std::string, std::string>& keys, const std::string& game_key,
                                       const gameAssociationAuthority& a) const;
  gameAssociationAuthority authorityFromView(const AssociationAccount::View& v) const;

  void bumpVersionLocked(const std::string& state_key);
  Change recordChangeLocked(const StateMap& rollback, const std::map<std::string, std::string>& changed);
  base::Error finishChange(const Change& change, const std::vector<std::string>& game_keys,
                           const GameAssociationChangeHandler& handler);
  base::Result<std::vector<std::string>> compensateChange(const Change& change,
                                                          const std::vector<std::string>& game_keys);
  void emitChanged(const std::vector<std::string>& game_keys);

  using DiscoveryGroups = std::map<std::string, std::vector<const gameDiscoveryCandidate*>>;
  // Under the hold: the admission lock and mu_ around the change itself.
  base::Error applyDiscoveriesHeld(DiscoveryGroups& groups, const gameAssociationAuthority& a, Change& change,
                                   std::vector<std::string>& changedGames, GameAssociationChangeHandler& handler);
  bool discoveryAssociationCurrentLocked(const std::string& game_key, const gameAssociationAuthority& a,
                                         const GameExecutableAssociation& entry) const;
  bool discoveryOriginCountsLocked(const gameDiscoveryOrigin& o, const gameAssociationAuthority& a,
                                   const std::function<bool(const std::string&)>& admitted) const;

  base::Result<Snapshot> captureStartupExecutableSnapshot(const gameAssociationAuthority& a);
  // Called without mu_: the cache has its own lock and extraction runs under none.
  std::string installedIcon(const std::vector<GameExecutableAssociation>& entries);
  std::string installedIconForExecutable(const GameExecutableAssociation& e);

  GameAssociationDeps deps_;
  std::filesystem::path path_;
  std::mutex mu_;
  std::shared_ptr<EventEmitter> events_;
  StateMap states_;
  bool loaded_ = false;
  base::Error loadErr_;
  // The file did not decode: the store started empty, and the first write sets the damaged file
  // aside before it writes, so nothing a person could still recover is overwritten.
  bool damaged_ = false;
  GameAssociationStoreStatus status_;  // kept for the life of the process, for the UI
  GameAssociationChangeHandler onChange_;
  std::map<std::string, uint64_t> stateVersions_;
  uint64_t nextStateVersion_ = 0;
  std::mutex iconMu_;  // guards iconCache_ only
  std::map<std::string, IconEntry> iconCache_;
};

}  // namespace ombrel::app
