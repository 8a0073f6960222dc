#include "app/bindings/binding_desktop_service.h"

#include "app/auth/api/base_url.h"
#include "app/bindings/generated_binding_file.h"
#include "app/bindings/profile_lookup_adapter.h"
#include "app/shell/endpoints.h"
#include "base/text/unicode.h"
#include "base/text/version.h"
#include "platform/data_protection.h"
#include "platform/folders/folders.h"

namespace ombrel::app {
namespace {

const MilestoneProperties kFailure{{"result", "failure"}};

}  // namespace

BindingDesktopService::BindingDesktopService(BindingDesktopServiceOptions options)
    : configDir_(std::move(options.configDir)),
      profiles_(std::move(options.profiles)),
      defaults_(bindings::newGameDefaultsService()),
      inner_(bindings::NewBindingService({
          .configDir = configDir_.string(),
          .defaults = defaults_,
          .profiles = std::make_shared<profileLookupAdapter>(profiles_),
          .tokenProvider = std::move(options.accessToken),
          .baseURL = std::move(options.gatewayURL),
          .appVersion = std::string(base::VersionForWire(base::TrimUnicodeSpace(options.appVersion))),
          .privateDirs = std::move(options.privateDirs),
          .http = std::move(options.http),
          .rateLimiter = std::move(options.rateLimiter),
      })) {}

std::shared_ptr<BindingDesktopService> NewBindingDesktopService(std::shared_ptr<BindingProfileUpdater> profiles,
                                                                std::shared_ptr<AccessTokenProvider> auth,
                                                                const std::string& /*gateway_url_setting*/) {
  std::function<std::string()> token;
  if (auth) token = [auth] { return auth->AccessToken(); };
  // On this platform the key that protects the session at rest is a file of its own.
  std::vector<std::string> private_dirs;
  if (auto keys = platform::DataProtectionKeyDir(platform::ProcessEnv)) private_dirs.push_back(keys->string());
  return std::make_shared<BindingDesktopService>(BindingDesktopServiceOptions{
      .configDir = platform::ConfigDir(),
      .privateDirs = std::move(private_dirs),
      .profiles = std::move(profiles),
      .accessToken = std::move(token),
      .gatewayURL = runtimeGatewayURL(platform::ProcessEnv, BuildTimeEndpoints()),
      .appVersion = std::string(base::VersionText()),
  });
}

void BindingDesktopService::SetAnonymousStatistics(std::shared_ptr<BindingImportStatistics> statistics) {
  std::lock_guard lock(mu_);
  wiring_.statistics = std::move(statistics);
}

void BindingDesktopService::SetGameCatalogue(std::shared_ptr<BindingGameCatalogue> catalogue) {
  std::lock_guard lock(mu_);
  wiring_.catalogue = std::move(catalogue);
}

void BindingDesktopService::SetGameDiscovery(std::shared_ptr<BindingGameDiscovery> discovery) {
  std::lock_guard lock(mu_);
  wiring_.discovery = std::move(discovery);
}

void BindingDesktopService::SetProfileMutationCoordinator(
    std::shared_ptr<bindingProfileMutationCoordinator> coordinator) {
  std::lock_guard lock(mu_);
  wiring_.coordinator = std::move(coordinator);
}

void BindingDesktopService::requireProfileMutationCoordinator() {
  std::lock_guard lock(mu_);
  wiring_.requireCoordinator = true;
}

void BindingDesktopService::SetContext(std::shared_ptr<FileDialogs> dialogs) {
  std::lock_guard lock(mu_);
  wiring_.dialogs = std::move(dialogs);
}

BindingDesktopService::Wiring BindingDesktopService::wiring() const {
  std::lock_guard lock(mu_);
  return wiring_;
}

void BindingDesktopService::HandleAuthStateChange(const AuthState& previous, const AuthState& next) {
  if (previous.Status != next.Status || previous.UserID != next.UserID) inner_->DropLLMPreviews();
}

void BindingDesktopService::milestone(const std::string& name, const MilestoneProperties& props) {
  if (auto statistics = wiring().statistics) statistics->RecordMilestone(name, props);
}

void BindingDesktopService::importFailed() { milestone("binding_import_failed", kFailure); }

bindings::ParseResult BindingDesktopService::ParseFile(const std::string& path, const std::string& format,
                                                       const std::string& game_id) {
  milestone("binding_import_started");
  bindings::ParseResult result = inner_->ParseFile(path, format, game_id);
  if (!base::TrimUnicodeSpace(result.Error).empty()) importFailed();
  return result;
}

base::Result<bindings::ParseResult> BindingDesktopService::ParseFileLLM(const std::string& path,
                                                                        const std::string& game_id) {
  milestone("binding_import_started");
  base::Result<bindings::ParseResult> result = inner_->ParseFileLLM(path, game_id);
  // A failure inside the result (the rate limit, say) is the UI's to show, not a failed import.
  if (!result) importFailed();
  return result;
}

base::Error BindingDesktopService::CommitLLMParse(const std::string& path, const std::string& game_id,
                                                  const std::string& profile_id,
                                                  const std::string& preview_id) {
  base::Error err = inner_->CommitLLMParse(path, game_id, profile_id, preview_id);
  if (err) {
    importFailed();
  } else {
    RecordBindingImportCompleted(game_id);
  }
  return err;
}

base::Error BindingDesktopService::CommitLLMParseAndUpdateProfile(const std::string& path,
                                                                  const std::string& game_id,
                                                                  const std::string& preview_id,
                                                                  const BindingProfile& profile) {
  if (!profiles_) return base::Error::New("profile service not available");
  auto* atomic = dynamic_cast<bindings::AtomicLLMParseCommitter*>(inner_.get());
  if (!atomic) return base::Error::New("binding service does not support atomic LLM parse commits");
  base::Error err = atomic->CommitLLMParseWithProfileUpdate(path, game_id, profile.ID, preview_id,
                                                            [&] { return updateProfile(profile); });
  if (err) {
    importFailed();
  } else {
    RecordBindingImportCompleted(game_id);
  }
  return err;
}

void BindingDesktopService::RecordBindingImportCompleted(const std::string& game_id) {
  Wiring w = wiring();
  if (!w.statistics) return;
  MilestoneProperties props{{"result", "success"}};
  const std::string id(base::TrimUnicodeSpace(game_id));
  if (w.catalogue && w.catalogue->IsActivationGameControlled(id)) props["pack_id"] = id;
  w.statistics->RecordMilestone("binding_import_completed", props);
}

base::Error BindingDesktopService::mutateProfile(const std::string& profile_id,
                                                 const std::function<base::Error()>& mutation) {
  if (!profiles_) return base::Error::New("profile service not available");
  Wiring w = wiring();
  if (w.coordinator) return w.coordinator->mutateProfileRuntimeAware(profile_id, mutation);
  if (w.requireCoordinator) return base::Error::New("profile mutation coordinator unavailable");
  return mutation();
}

base::Error BindingDesktopService::updateProfile(const BindingProfile& profile) {
  if (!profiles_) return base::Error::New("profile service not available");
  Wiring w = wiring();
  if (w.coordinator) return w.coordinator->UpdateProfile(profile, {"bindingFiles"});
  if (w.requireCoordinator) return base::Error::New("profile mutation coordinator unavailable");
  return profiles_->UpdateBindingFiles(profile.ID, profile.BindingFiles);
}

base::Result<std::string> BindingDesktopService::SuggestBindingFile(const std::string& game_id) {
  Wiring w = wiring();
  return suggestBindingFile(game_id, w.catalogue.get(), w.discovery.get());
}

base::Result<std::string> BindingDesktopService::BrowseBindingFile() {
  std::shared_ptr<FileDialogs> dialogs = wiring().dialogs;
  if (!dialogs) return base::Failf("window shell is not ready");
  return dialogs->OpenFile(OpenFileDialogOptions{
      .Title = "Select Binding File",
      .Filters = {FileFilter{"Binding Files", "*.yaml;*.yml;*.xml;*.binds;*.ini;*.json;*.txt"}},
  });
}

base::Result<std::string> BindingDesktopService::WriteGeneratedBindingFile(const std::string& profile_id,
                                                                           const std::string& file_name,
                                                                           const std::string& content) {
  return writeGeneratedBindingFile(configDir_, profile_id, file_name, content);
}

std::vector<bindings::ActionSummary> BindingDesktopService::GetGameDefaultActions(const std::string& game_id) {
  return defaults_->GetActionSummaries(game_id);
}

std::vector<BindingSet> BindingDesktopService::GetBindingSets(const std::string& profile_id) {
  return profiles_ ? profiles_->GetBindingSets(profile_id) : std::vector<BindingSet>{};
}

base::Result<BindingSet> BindingDesktopService::CreateBindingSet(const std::string& profile_id,
                                                                 const BindingSet& set) {
  BindingSet stored;
  base::Error err = mutateProfile(profile_id, [&]() -> base::Error {
    base::Result<BindingSet> created = profiles_->CreateBindingSet(profile_id, set);
    if (!created) return created.error();
    stored = std::move(*created);
    return {};
  });
  if (err) return base::Fail(err);
  return stored;
}

base::Error BindingDesktopService::UpdateBindingSet(const std::string& profile_id, const BindingSet& set) {
  return mutateProfile(profile_id, [&] { return profiles_->UpdateBindingSet(profile_id, set); });
}

base::Error BindingDesktopService::DeleteBindingSet(const std::string& profile_id, const std::string& set_id) {
  return mutateProfile(profile_id, [&] { return profiles_->DeleteBindingSet(profile_id, set_id); });
}

base::Error BindingDesktopService::SetActiveBindingSet(const std::string& profile_id, const std::string& set_id) {
  return mutateProfile(profile_id, [&] { return profiles_->SetActiveBindingSet(profile_id, set_id); });
}

std::vector<std::string> BindingDesktopService::GetAvailableCategories(const std::string& profile_id) {
  return profiles_ ? profiles_->GetAvailableCategories(profile_id) : std::vector<std::string>{};
}

std::vector<bindings::EffectiveAction> BindingDesktopService::GetScopedEffectiveActions(
    const std::string& profile_id) {
  return inner_->GetScopedEffectiveActions(profile_id);
}

std::vector<bindings::BindingActionOrigin> BindingDesktopService::GetBindingActionOrigins(
    const std::string& profile_id) {
  return inner_->GetBindingActionOrigins(profile_id);
}

std::vector<bindings::BindingActionOrigin> BindingDesktopService::GetBindingFileActions(
    const std::string& profile_id, const std::string& path) {
  return inner_->GetBindingFileActions(profile_id, path);
}

}  // namespace ombrel::app
