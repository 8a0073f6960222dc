// ProfileService: the application's one profile store, over "profiles.json" in the
// configuration folder. Every service reads and changes profiles through it; it writes the
// whole file after each change. Each profile has an owner: a viewer sees unowned profiles and
// its own, and the first signed-in writer of an unowned profile claims it. A file the store
// could not load is never written over.
//
// Locks: the game association service's lock, then mu_, then the account service's state lock.
// The association projector, the manual-command change handler and the acquisition record run
// only after mu_ is released; the product-analytics and anonymous-statistics recorders run under
// it and must not call the store. Returned profiles are copies.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/profiles/pack_confirmation.h"
#include "app/profiles/profile.h"
#include "app/profiles/profile_owner.h"
#include "app/profiles/profile_summary.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {

// The game association service's projection of a profile's linked executables.
using AssociationProjector = std::function<std::vector<LinkedExecutable>(const Profile&)>;
// Told a profile ID after a saved change of its manual or learned commands or always-confirm
// list, and after its deletion.
using ManualCommandChangeHandler = std::function<void(const std::string& profile_id)>;
// RecordProfileCreated of the product-analytics or anonymous-statistics service (game ID).
using ProfileCreatedRecorder = std::function<void(const std::string& game_id)>;
// Record of the acquisition service (event name).
using AcquisitionRecorder = std::function<void(const std::string& event)>;
// The shell's foreign-game test: whether link is a default executable of another first-party
// game than game_id.
using ForeignExecutableTest =
    std::function<bool(const std::string& game_id, const LinkedExecutable& link)>;
using ProfilesWriteFunc =
    std::function<base::Error(const std::filesystem::path& path, std::string_view data)>;

// The result of the game-profile operations: created is true only when a profile was added.
struct GameProfileResult {
  Profile profile;
  bool created = false;
};

// The account authority under which a legacy custom game is converted (the game association
// service's capture).
struct gameAssociationAuthority {
  std::string accountID;
  std::string userID;
  std::string userEmail;
  bool authenticated = false;
  bool local = false;
  uint64_t sessionGeneration = 0;
  uint64_t authorityGeneration = 0;

  bool owns(std::string_view owner) const;
};

struct legacyGameDefinitionConversionPlan {
  std::string GameKey;            // the custom game's association key
  std::string DisplayName;        // for the new game definition
  std::vector<Profile> Profiles;  // copies of the group's profiles, in store order
  std::string GameID;             // instead of the above: the profile already has this game
};

struct legacyGameDefinitionConversion {
  legacyGameDefinitionConversionPlan Plan;
  gameAssociationAuthority Authority;
};

// "game association authority changed": compared by identity.
const base::Error& errGameAssociationAuthorityChanged();

// The association game key: the trimmed game ID of a profile that is not custom; else its
// trimmed GameAssociationID; else "custom:" and its trimmed ID; else empty.
std::string profileAssociationGameKey(const Profile& p);
std::string profileAssociationGameKey(const ProfileSummary& p);

class ProfileService {
 public:
  ProfileService() = default;
  ~ProfileService();
  ProfileService(const ProfileService&) = delete;
  ProfileService& operator=(const ProfileService&) = delete;

  // --- Wiring, before the UI can call in ---
  // Without an account service every viewer is the local development viewer, signed in.
  void SetAuthService(AuthStateSource* state, AccountAuthority* identity);
  template <typename Auth>
  void SetAuthService(Auth* auth) {
    SetAuthService(static_cast<AuthStateSource*>(auth), static_cast<AccountAuthority*>(auth));
  }
  void setProductAnalytics(ProfileCreatedRecorder record);
  void setAnonymousStatistics(ProfileCreatedRecorder record);
  void setAcquisition(AcquisitionRecorder record);
  void setAssociationProjector(AssociationProjector projector);
  void setManualCommandChangeHandler(ManualCommandChangeHandler handler);
  // The game library's effective game configuration (default confirm actions).
  void setGameConfigLookup(GameConfigSource games);
  void setForeignExecutableTest(ForeignExecutableTest test);
  // Tests: the write of every save (the atomic configuration writer when unset).
  void setWriteFile(ProfilesWriteFunc write);

  // --- Life cycle ---
  // Loads "profiles.json" of the configuration folder (the platform's, or the given one); a
  // failure is kept (every later save is refused) and printed on standard output. What the
  // load mended in memory (held-back sequences, duplicate IDs) is logged as a warning.
  void startup(const base::Context& ctx);
  void startup(const base::Context& ctx, std::filesystem::path config_dir);
  // For a command that only reads: no lock file is made, a migration stays in memory, and every
  // save is refused.
  void startupReadOnly(const base::Context& ctx, std::filesystem::path config_dir);
  base::Error profileLoadError();
  // Where "profiles.json" is read from and saved to.
  std::filesystem::path profilesFilePath() const { return FilePath(); }

  // --- Reads (copies) ---
  std::vector<Profile> GetProfiles();
  // The ID of the active profile GetProfiles would list first, without copying any profile;
  // empty when none is active.
  std::string ActiveProfileID();
  std::optional<Profile> GetProfile(const std::string& id);
  // GetProfile without the manual and learned commands (both empty): for callers that read
  // every other field and take the commands from the store themselves, where a large profile's
  // copy would be its commands by the hundred thousand.
  std::optional<Profile> GetProfileWithoutCommands(const std::string& id);
  // GetProfiles and GetProfile reduced to what executable matching reads, without copying the
  // commands (profile_summaries.cpp).
  std::vector<ProfileSummary> GetProfileSummaries();
  std::optional<ProfileSummary> GetProfileSummary(const std::string& id);
  // Calls read with the profile GetProfile would copy (the same viewer rule), in place under the
  // store's shared lock; false when there is none. Its linked executables are the stored ones,
  // before the foreign-link filter and the association projection. read must not call the store.
  bool ReadProfile(const std::string& id, const std::function<void(const Profile&)>& read);
  std::optional<Profile> getProfileForViewerScope(const std::string& id,
                                                  const profileViewerScope& scope);
  base::Result<Profile> GetWatcherProfile(const std::string& id);
  bool HasProfileForGame(const std::string& game_id);
  int64_t storedProfileCount();
  // Entries held out of the store (an earlier one has their ID and no new ID could be made);
  // the file keeps them.
  int64_t heldBackDuplicateCount();
  // The viewer as the store sees it now (for callers that capture it).
  profileViewerScope currentViewerScope();

  // --- Snapshot and restore of the shell's transactional profile changes ---
  std::optional<Profile> coordinatorProfileSnapshot(const std::string& id);
  base::Error restoreCoordinatorProfileSnapshot(const Profile& snapshot);
  // Reconciles the stored profile with profile's ID with its game's current default confirm
  // actions (saving it when it changed) and gives profile the stored list and state. Must not
  // be called with the store lock held.
  base::Error reconcileConfirmationDefaults(Profile& profile);
  // A community pack change: every stored profile of game_id is merged with the pack's new
  // defaults and the file saved; a failed save puts back each profile's list and state.
  base::Error reconcileGamePackConfirmations(const std::string& game_id,
                                             const std::vector<std::string>& defaults);

  // --- Creation ---
  base::Result<Profile> CreateProfile(const std::string& name, const std::string& game,
                                      const std::string& game_id);
  base::Result<GameProfileResult> CreateGameProfile(const std::string& name, const std::string& game,
                                                    const std::string& game_id,
                                                    const std::vector<std::string>& executables);
  base::Result<GameProfileResult> createGameProfileWithConfirmActions(
      const std::string& name, const std::string& game, const std::string& game_id,
      const std::vector<std::string>& executables, const std::vector<std::string>& confirm_actions);
  base::Result<GameProfileResult> ensureGameProfile(const std::string& name, const std::string& game,
                                                    const std::string& game_id,
                                                    const std::vector<std::string>& executables,
                                                    const std::vector<std::string>& preferred_ids = {});
  base::Result<GameProfileResult> ensureGameProfileWithConfirmActions(
      const std::string& name, const std::string& game, const std::string& game_id,
      const std::vector<std::string>& executables, const std::vector<std::string>& confirm_actions,
      const std::vector<std::string>& preferred_ids = {});
  // The record with the defaults of a new profile; stores nothing.
  Profile newProfile(const std::string& name, const std::string& game, const std::string& game_id,
                     const profileViewerScope& scope);

  // --- Updates ---
  // Full replacement of the stored profile with profile's ID.
  base::Error UpdateProfile(const Profile& profile);
  // With fields: a patch copying only the named JSON keys (an empty list is still a patch);
  // without: a full replacement.
  base::Error updateProfile(const std::optional<std::vector<std::string>>& fields,
                            const Profile& profile);
  base::Error SetAutoSwitchMode(const std::string& profile_id, const std::string& mode);

  // --- Binding sets ---
  std::vector<BindingSet> GetBindingSets(const std::string& profile_id);
  base::Result<BindingSet> CreateBindingSet(const std::string& profile_id, const BindingSet& set);
  base::Error UpdateBindingSet(const std::string& profile_id, const BindingSet& set);
  base::Error DeleteBindingSet(const std::string& profile_id, const std::string& set_id);
  base::Error SetActiveBindingSet(const std::string& profile_id, const std::string& set_id);
  std::vector<std::string> GetAvailableCategories(const std::string& profile_id);

  // --- Active profile, deletion, watchers ---
  base::Error SetActiveProfile(const std::string& profile_id);
  base::Error ClearActiveProfile();
  base::Error DeleteProfile(const std::string& profile_id);
  // The profile's watchers (an absent list when it has none), or an empty list when the viewer
  // may not see them.
  base::Result<NullableList<engine::WatcherConfig>> GetWatchers(const std::string& profile_id);
  // Replaces the list under its lock (below).
  base::Error SaveWatchers(const std::string& profile_id,
                           const std::vector<engine::WatcherConfig>& watchers);
  // A profile's watcher-list lock: every read-modify-write of the list (the watcher store's,
  // a save from the UI, a profile update) holds it, before the store's own lock, so that no
  // write of the list falls between another writer's read and its write.
  std::mutex& WatcherListLock(const std::string& profile_id);
  // SaveWatchers for a caller that holds the list's lock.
  base::Error SaveWatchersHeld(const std::string& profile_id, const std::vector<engine::WatcherConfig>& watchers);

  // --- Game associations ---
  // Re-reads the projection of the profiles of game_key (every profile when empty).
  void refreshAssociationProjection(const std::string& game_key);
  std::vector<Profile> pendingAssociationMigrationProfiles();
  base::Error completeAssociationMigration(const std::vector<Profile>& migrated);
  base::Result<legacyGameDefinitionConversionPlan> planLegacyGameDefinitionConversion(
      const std::string& profile_id, const gameAssociationAuthority& authority);
  base::Result<std::vector<std::string>> commitLegacyGameDefinitionConversion(
      const std::string& game_id, const legacyGameDefinitionConversion& conversion);

 private:
  profileViewerScope viewerScope();  // mu_ held
  // Reads the file into memory; a warning of a successful load is logged. mu_ held exclusively.
  base::Error loadFromDisk();
  base::Result<std::optional<std::string>> readProfilesFile() const;
  base::Error saveToDisk();  // mu_ held exclusively
  // The file's cross-process lock, held by every change from before it looks up a profile until
  // after its save; when another process changed the file since this one last read or wrote it,
  // the file is read again first, so that the change starts from what is on disk. mu_ held
  // exclusively.
  base::Result<platform::StoreFileLock> holdFileLocked();
  // Profile copies as the UI and services read them: foreign-game links removed.
  Profile sanitizeProfileLinkedExecutablesForRead(const Profile& p) const;
  void project(Profile& p, const AssociationProjector& projector) const;
  ProfileSummary summaryForReadLocked(const Profile& p) const;
  void project(ProfileSummary& p, const AssociationProjector& projector) const;
  void recordCreated(const std::string& game_id);  // mu_ held
  // Appends and saves a new profile, then tells telemetry; a failed save removes it again.
  base::Result<Profile> addCreatedLocked(Profile p, const std::string& game_id);
  std::filesystem::path FilePath() const { return configDir_ / "profiles.json"; }
  // The first stored profile with the ID (exact), or none.
  Profile* findLocked(const std::string& id);
  // Finds and claims the profile, runs change on it, stamps and saves it; a failed save puts it
  // back as it was. mu_ held exclusively.
  base::Error changeProfileLocked(const std::string& profile_id,
                                  const std::function<base::Error(Profile&)>& change);
  base::Result<Profile> createGameProfileLocked(const std::string& name, const std::string& game,
                                                const std::string& game_id,
                                                const std::vector<std::string>& confirm_actions);

  mutable std::shared_mutex mu_;
  base::Context ctx_ = base::Context::Background();
  std::filesystem::path configDir_;
  std::vector<Profile> profiles_;
  std::map<std::string, std::vector<LinkedExecutable>> pendingAssociationLegacyLinks_;
  // Sequences the load disabled in memory for an unsupported keypress hold, by profile index:
  // the file keeps them as they were, so they are written back enabled.
  std::map<size_t, std::vector<size_t>> quarantinedSequences_;
  // Later entries with the ID of an earlier one that no new ID could be made for, held out of
  // the store (every lookup finds the first) and written back after the others as they were.
  std::vector<Profile> quarantinedDuplicates_;
  // The file as this process last read or wrote it.
  platform::FileStamp fileStamp_;
  base::Error loadError_;
  bool readOnly_ = false;
  AuthStateSource* authState_ = nullptr;
  AccountAuthority* authIdentity_ = nullptr;
  ProfileCreatedRecorder productAnalytics_, anonymousStatistics_;
  AcquisitionRecorder acquisition_;
  ManualCommandChangeHandler manualCommandChangeHandler_;
  AssociationProjector associationProjector_;
  GameConfigSource games_;
  ForeignExecutableTest foreignExecutable_;
  ProfilesWriteFunc write_;

  std::mutex watcherLocksMu_;
  std::map<std::string, std::unique_ptr<std::mutex>> watcherLocks_;  // by profile ID; never removed

  // The acquisition records, joined when the store goes away.
  std::mutex tasksMu_;
  std::vector<std::jthread> tasks_;
};

}  // namespace ombrel::app
