// The object through which the UI works with key bindings: parsing and AI parsing with the
// binding-import milestones, commits, the binding views, binding sets (every change through
// the App's runtime-aware profile mutation, so the running engine follows), a suggested
// binding file, the file dialog and files the UI generates. It creates the process's one
// binding service and game defaults store.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/auth/interfaces.h"
#include "app/auth/statistics.h"
#include "app/bindings/binding_file_suggestion.h"
#include "app/bindings/binding_profiles.h"
#include "app/file_dialog.h"
#include "bindings/binding_service.h"
#include "bindings/definitions/game_defaults_service.h"

namespace ombrel::app {

// The anonymous statistics' milestone recorder: never fails, never blocks.
class BindingImportStatistics {
 public:
  virtual ~BindingImportStatistics() = default;
  virtual void RecordMilestone(const std::string& name, const MilestoneProperties& props) = 0;
};

struct BindingDesktopServiceOptions {
  std::filesystem::path configDir{};
  // Folders beside it whose files are never sent for AI parsing (the data-protection key's).
  std::vector<std::string> privateDirs{};
  std::shared_ptr<BindingProfileUpdater> profiles{};  // none: profile changes are refused
  std::function<std::string()> accessToken{};          // for AI parsing
  std::string gatewayURL{};
  std::string appVersion{};  // "0.0.0-dev" when empty
  // For tests: the binding service's HTTP client and rate limiter (the process's otherwise).
  std::shared_ptr<base::HttpDoer> http{};
  std::shared_ptr<bindings::llmRateLimiter> rateLimiter{};
};

class BindingDesktopService {
 public:
  explicit BindingDesktopService(BindingDesktopServiceOptions options);

  // Application wiring.
  void SetAnonymousStatistics(std::shared_ptr<BindingImportStatistics> statistics);
  void SetGameCatalogue(std::shared_ptr<BindingGameCatalogue> catalogue);
  void SetGameDiscovery(std::shared_ptr<BindingGameDiscovery> discovery);
  void SetProfileMutationCoordinator(std::shared_ptr<bindingProfileMutationCoordinator> coordinator);
  // From the start-up callback on, profile changes without a coordinator are refused.
  void requireProfileMutationCoordinator();
  void SetContext(std::shared_ptr<FileDialogs> dialogs);
  // Previews belong to the account that asked for them: leaving it drops them.
  void HandleAuthStateChange(const AuthState& previous, const AuthState& next);

  bindings::ParseResult ParseFile(const std::string& path, const std::string& format,
                                  const std::string& game_id);
  base::Result<bindings::ParseResult> ParseFileLLM(const std::string& path, const std::string& game_id);
  base::Error CommitLLMParse(const std::string& path, const std::string& game_id,
                             const std::string& profile_id, const std::string& preview_id);
  // The commit and the profile's new binding files as one step: a refused update puts the
  // earlier snapshot back.
  base::Error CommitLLMParseAndUpdateProfile(const std::string& path, const std::string& game_id,
                                             const std::string& preview_id, const BindingProfile& profile);
  void RecordBindingImportCompleted(const std::string& game_id);
  std::shared_ptr<bindings::BindingService> Inner() const { return inner_; }
  std::shared_ptr<bindings::gameDefaultsService> Defaults() const { return defaults_; }

  base::Result<std::string> SuggestBindingFile(const std::string& game_id);
  base::Result<std::string> BrowseBindingFile();
  base::Result<std::string> WriteGeneratedBindingFile(const std::string& profile_id,
                                                      const std::string& file_name,
                                                      const std::string& content);

  std::vector<bindings::ActionSummary> GetGameDefaultActions(const std::string& game_id);
  std::vector<BindingSet> GetBindingSets(const std::string& profile_id);
  base::Result<BindingSet> CreateBindingSet(const std::string& profile_id, const BindingSet& set);
  base::Error UpdateBindingSet(const std::string& profile_id, const BindingSet& set);
  base::Error DeleteBindingSet(const std::string& profile_id, const std::string& set_id);
  base::Error SetActiveBindingSet(const std::string& profile_id, const std::string& set_id);
  std::vector<std::string> GetAvailableCategories(const std::string& profile_id);
  std::vector<bindings::EffectiveAction> GetScopedEffectiveActions(const std::string& profile_id);
  std::vector<bindings::BindingActionOrigin> GetBindingActionOrigins(const std::string& profile_id);
  std::vector<bindings::BindingActionOrigin> GetBindingFileActions(const std::string& profile_id,
                                                                   const std::string& path);

 private:
  struct Wiring {
    std::shared_ptr<BindingImportStatistics> statistics;
    std::shared_ptr<BindingGameCatalogue> catalogue;
    std::shared_ptr<BindingGameDiscovery> discovery;
    std::shared_ptr<bindingProfileMutationCoordinator> coordinator;
    bool requireCoordinator = false;
    std::shared_ptr<FileDialogs> dialogs;
  };
  Wiring wiring() const;
  void milestone(const std::string& name, const MilestoneProperties& props = {});
  void importFailed();
  base::Error mutateProfile(const std::string& profile_id, const std::function<base::Error()>& mutation);
  base::Error updateProfile(const BindingProfile& profile);

  const std::filesystem::path configDir_;
  const std::shared_ptr<BindingProfileUpdater> profiles_;
  const std::shared_ptr<bindings::gameDefaultsService> defaults_;
  const std::shared_ptr<bindings::BindingService> inner_;

  // Set once by the wiring; the lock only makes those writes safe to read from any thread.
  mutable std::mutex mu_;
  Wiring wiring_;
};

// The production service: the user's configuration folder, the runtime gateway URL (the
// setting passed in is not used) and the account service's access token.
std::shared_ptr<BindingDesktopService> NewBindingDesktopService(std::shared_ptr<BindingProfileUpdater> profiles,
                                                                std::shared_ptr<AccessTokenProvider> auth,
                                                                const std::string& gateway_url_setting);

}  // namespace ombrel::app
