// CommunityGameService: the client of the community registry (paths under "/v1/community/")
// and the owner of community installations. Browsing is anonymous and cached with entity tags;
// what acts for a person carries the account's token and is never cached. Installs put a
// verified download into the game's definition stack as its community layer; counted installs
// report their completion through a small outbox that survives restarts.
//
// State lives in "community-game-packs/<32 hex of the base URL's SHA-256>/" of the
// configuration folder. A folder that fails to load keeps the service reading but refusing
// every change of subscriptions, so the damaged files are never overwritten.
//
// Locks: mu (installations, outbox, revocations) before the definition service's locks; the
// registry reads take none; cacheMu only around the response cache's files.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/communitygames/registry_records.h"
#include "app/gamelibrary/community_installation.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/http/http_message.h"
#include "gamepack/pack.h"

namespace ombrel::app {

class GameDefinitionService;

inline constexpr uint64_t kCommunityStateLimit = 2097152;
inline constexpr uint64_t kCommunityReplyLimit = 2097152;
inline constexpr uint64_t kCommunityOutboxLimit = 65536;
inline constexpr size_t kCommunityOutboxEntries = 64;
inline constexpr size_t kCommunitySubscriptionLimit = 100;

struct communityDownloadCompletion {
  std::string Token{};      // "token"
  std::string PackageID{};  // "packageId"
  std::string ReleaseID{};  // "releaseId"
  std::string Digest{};     // "digest"
  int64_t QueuedAt = 0;     // "queuedAt": Unix seconds
  bool operator==(const communityDownloadCompletion&) const = default;
};

struct CommunityGameServiceOptions {
  std::shared_ptr<GameDefinitionService> definitions;
  std::string baseURL;                 // the product API base
  std::function<std::string()> token;  // the account's access token; blank when signed out
  std::filesystem::path configDir;     // parent of "game-definitions"
  std::shared_ptr<base::HttpDoer> http;  // a client that follows no redirect; made when absent
  std::string clientVersion;           // this build's version when empty
  base::Clock* clock = nullptr;        // the system clock when absent
  // How long after the withdrawal phase an update check still starts adoptions.
  std::chrono::nanoseconds adoptionWindow = std::chrono::seconds(20);
  // The response cache keeps at most this many entries and bytes; the oldest go first.
  size_t cacheMaxEntries = 256;
  uint64_t cacheMaxBytes = 32u << 20;
};

class CommunityGameService {
 public:
  explicit CommunityGameService(CommunityGameServiceOptions options);

  // Bound to the UI.
  base::Result<CommunityGamesResult> SearchGames(const std::string& query, const std::string& sort,
                                                 const std::string& cursor);
  base::Result<CommunitySearchResult> SearchGameProfiles(const std::string& game, const std::string& sort,
                                                         const std::string& cursor);
  base::Result<CommunityPackage> GetPackage(const std::string& package_id);
  base::Result<CommunityPublisher> GetPublisher();
  base::Result<CommunityPublisher> SavePublisher(const std::string& display_name);
  base::Result<std::vector<CommunityPackage>> GetMyPackages();
  base::Result<CommunityPackage> CreatePackage(const std::string& name);
  base::Result<CommunityRelease> SubmitRelease(const std::string& package_id, const CommunitySubmission& submission);
  base::Result<CommunityPackage> RequestRemoval(const std::string& package_id, const std::string& reason);
  base::Result<CommunityPackage> CancelRemoval(const std::string& package_id);
  base::Result<CommunityRating> GetRating(const std::string& package_id);
  base::Result<CommunityRating> SetRating(const std::string& package_id, int64_t stars);
  base::Result<CommunityRating> ClearRating(const std::string& package_id);
  base::Error Report(const std::string& package_id, const std::string& reason);

  base::Result<CommunityInstallation> Install(const std::string& package_id);
  base::Error Uninstall(const std::string& package_id);
  base::Result<CommunityInstallation> Rollback(const std::string& package_id, const std::string& release_id);
  std::vector<CommunityInstallation> GetInstallations();
  // One request about every subscription: withdrawals first, then updates and states. The list
  // is empty (with the error) when the state failed to load, there are too many subscriptions or
  // the withdrawals could not be saved.
  std::pair<std::vector<CommunityInstallation>, base::Error> CheckUpdates();

  // At start-up, from local files only: every community game is rebuilt from its verified
  // cached release or switched off until the process ends. Hands over the application context.
  base::Error startup(base::Context ctx);

  // Requests end with this context from now on (the application's, at start-up).
  void setContext(base::Context ctx);
  const std::filesystem::path& dir() const { return dir_; }
  base::Error loadError() const { return loadError_; }

 private:
  struct Reply {
    int status = 0;
    std::string body;
    std::string receipt;  // X-Community-Download-Receipt
  };
  base::Result<std::string> publisherTokenSnapshot();
  // The whole exchange; the reply body as JSON text ("" when none was read).
  base::Result<std::string> request(const std::string& method, const std::string& path,
                                    const std::optional<std::string>& body, bool authorised);
  base::Result<std::string> requestWithToken(const std::string& method, const std::string& path,
                                             const std::optional<std::string>& body, bool authorised,
                                             const std::string& token);
  template <typename T>
  base::Result<T> decodeReply(base::Result<std::string> body);
  std::optional<std::string> cachedEntry(const std::string& key, std::string* body);
  void storeCacheEntry(const std::string& key, const std::string& etag, const std::string& body);
  void pruneCacheLocked();
  base::Context context();

  // With must_hold, a save that finds the package gone from the stored file, or stored with
  // another game, origin or release than must_hold's (another program uninstalled or changed it),
  // writes nothing and fails with "community installation no longer exists".
  base::Error persistState(const CommunityInstallation* must_hold = nullptr);
  base::Error persistRevocations();
  // The subscriptions as stored now, read under the file's lock.
  base::Result<std::map<std::string, CommunityInstallation>> storedSubscriptions();
  void load();

  base::Result<gamepack::Pack> downloadWithReceipt(const std::string& attempt, std::string* receipt,
                                                   const CommunityRelease& release);
  // With checked (the subscription a check answered about), the adoption is saved only if the
  // stored file still holds that same subscription when the download is done.
  base::Result<CommunityInstallation> adoptDownloadLocked(const std::string& attempt, const CommunityRelease& release,
                                                          const CommunityInstallation* checked = nullptr);
  base::Error flushPendingRevocationsLocked(const std::string& package_id);
  base::Result<bool> persistInstallationStatusLocked(const CommunityInstallation& record);
  void emitInstallationStatusChanges(const std::set<std::string>& game_ids);
  std::vector<CommunityInstallation> installationsLocked();
  base::Result<std::set<std::string>> reconcilePersistedWithdrawalsLocked(base::Error* err);
  bool validWithdrawalIdentity(const std::string& game_id, const CommunityInstallation& r) const;
  base::Result<gamepack::Pack> cachedReleasePack(const CommunityRelease& release);
  base::Error quarantinePreservingWithdrawalLocked(const std::string& game_id);
  void loadDownloadOutbox();
  base::Error persistDownloadOutbox();
  void queueDownloadCompletionLocked(const communityDownloadCompletion& c);
  void flushDownloadCompletionsLocked();
  int64_t nowSeconds() const;

  std::mutex checkMu;
  std::mutex mu;
  std::mutex ctxMu;
  std::mutex cacheMu;
  base::Context ctx_ = base::Context::Background();
  std::string baseURL_;
  std::shared_ptr<base::HttpDoer> client_;
  std::function<std::string()> token_;
  std::shared_ptr<GameDefinitionService> definitions_;
  std::filesystem::path dir_;
  std::string clientVersion_;
  base::Clock* clock_;
  std::chrono::nanoseconds adoptionWindow_;
  size_t cacheMaxEntries_;
  uint64_t cacheMaxBytes_;
  std::map<std::string, CommunityInstallation> installations_;
  std::set<std::string> revoked_;
  std::map<std::string, communityDownloadCompletion> pendingDownloads_;
  // What this process last read from or wrote to the files, so that a save writes only its own
  // changes over another program's.
  std::map<std::string, CommunityInstallation> savedInstallations_;
  std::map<std::string, communityDownloadCompletion> savedDownloads_;
  std::set<std::string> pendingRevocations_;
  base::Error loadError_;
};

// "community storage exceeds size limit" past the limit; the platform's errors otherwise.
base::Result<std::string> readCommunityFile(const std::filesystem::path& path, uint64_t limit);
// The two digest rules: stored records and queued completions take hexadecimal text of exactly
// 32 bytes in either case; a withdrawal's identity only lower-case digits, so that a digest
// written in upper case reads as an inconsistent withdrawal.
bool communityDigestText(std::string_view s);
bool communityLowerDigestText(std::string_view s);
// The atomic writer, making the file's folder first. Bytes past limit, what the file's reader
// reads (the state files' by default), are refused before anything is written: "file too large
// (%d bytes > %d max)".
base::Error writeCommunityFile(const std::filesystem::path& path, std::string_view bytes,
                               uint64_t limit = kCommunityStateLimit);
// The registry folder of a base URL under the configuration folder.
std::filesystem::path communityRegistryDir(const std::filesystem::path& config_dir, std::string_view base_url);

}  // namespace ombrel::app
