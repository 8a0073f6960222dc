// PersonalityService: the nine built-in personalities and the custom ones signed-in users
// write, kept in "personalities.json" in the configuration folder, each owned by one account.
// Custom personalities are listed only to their owner; unowned ones (from older files) go to
// the first signed-in viewer whose listing finds them. A file that failed to load is never
// written over, and nothing is written when there is no configuration folder.
//
// Every operation takes mu_ exclusively; the account service is asked for the viewer while
// it is held (this lock before the account service's state lock). Every write also holds the
// file's cross-process lock, and reads the file again first when another process changed it.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/personalities/personality.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/files/store_lock.h"

namespace ombrel::app {

class PersonalityService {
 public:
  PersonalityService() = default;
  PersonalityService(const PersonalityService&) = delete;
  PersonalityService& operator=(const PersonalityService&) = delete;

  // The account service's state and user ID; without it every viewer is "local-dev", signed in.
  void SetAuthService(AuthStateSource* state, AccountAuthority* identity);
  template <typename Auth>
  void SetAuthService(Auth* auth) {
    SetAuthService(static_cast<AuthStateSource*>(auth), static_cast<AccountAuthority*>(auth));
  }

  // Loads "personalities.json" of the configuration folder (the platform's, or the given one);
  // failures are printed on standard output and leave the list empty.
  void startup(const base::Context& ctx);
  void startup(const base::Context& ctx, std::filesystem::path config_dir);

  // The built-ins in their order, then the stored ones the viewer may see.
  std::vector<Personality> GetPersonalities();
  // What GetPersonalities would list, claiming nothing and saving nothing: unowned custom
  // personalities are listed, still unowned, to a signed-in viewer. For tools that only look.
  std::vector<Personality> previewPersonalities();
  base::Result<Personality> CreatePersonality(std::string name, std::string prompt, std::string tone);
  base::Error UpdatePersonality(const Personality& personality);
  base::Error DeletePersonality(std::string_view id);

 private:
  struct Viewer {
    std::string user_id;
    bool signed_in = false;
  };
  Viewer viewerScope();
  // locked: the caller holds the store's lock.
  base::Error load(bool locked);
  base::Error save();
  // The file's lock, with the list read again when the file changed since this process last
  // read or wrote it. mu_ held.
  base::Result<platform::StoreFileLock> holdFileLocked();
  std::vector<Personality> listLocked(const Viewer& viewer, bool unowned_too) const;
  std::filesystem::path FilePath() const { return configDir_ / "personalities.json"; }

  std::mutex mu_;
  base::Context ctx_ = base::Context::Background();
  std::filesystem::path configDir_;  // empty: no configuration folder, nothing is saved
  std::vector<Personality> personalities_;
  base::Error loadError_;
  platform::FileStamp fileStamp_;  // the file as this process last read or wrote it
  AuthStateSource* authState_ = nullptr;
  AccountAuthority* authIdentity_ = nullptr;
};

}  // namespace ombrel::app
