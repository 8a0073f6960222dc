// The model asset service's place in the program: its account, folders, settings and profiles.
#include "ombrel/asset_wiring.h"

#include "app/assets/asset_settings.h"
#include "app/shell/endpoints.h"
#include "base/http/http_client.h"
#include "base/text/version.h"
#include "engine/stt/processor_catalogue.h"
#include "platform/folders/executable_path.h"
#include "platform/folders/folders.h"

namespace ombrel::program {
namespace fs = std::filesystem;
namespace {

// The shipped "models" folder: beside the executable, else "build/bin/models" below the
// working folder, else beside the executable even when missing.
fs::path BundledModelsDir() {
  std::error_code ec;
  fs::path exe_dir;
  if (auto exe = platform::ExecutablePath()) exe_dir = fs::weakly_canonical(*exe, ec).parent_path();
  if (!exe_dir.empty() && fs::is_directory(exe_dir / "models", ec)) return exe_dir / "models";
  const fs::path local = fs::current_path(ec) / "build" / "bin" / "models";
  if (fs::is_directory(local, ec)) return local;
  if (!exe_dir.empty()) return exe_dir / "models";
  return fs::path("build") / "bin" / "models";
}

std::vector<std::string> ProfileVoices(app::ProfileService& profiles) {
  std::vector<std::string> out;
  for (const app::Profile& p : profiles.GetProfiles()) out.push_back(p.VoiceID);
  return out;
}

}  // namespace

std::shared_ptr<app::ModelAssetService> NewApplicationModelAssetService(
    app::AuthService& auth, std::shared_ptr<app::SettingsService> settings,
    std::shared_ptr<app::ProfileService> profiles) {
  app::ModelAssetServiceOptions o;
  app::ModelAssetAccount account;
  account.withAuthority = [&auth](const std::function<void(bool)>& fn) {
    auth.withSessionViewHeld([&](const app::AuthService::SessionView& v) {
      fn(v.state.Status == app::kAuthStatusAuthenticated && !v.accessToken.empty());
    });
  };
  account.accessToken = [&auth] { return auth.AccessToken(); };
  account.refreshToken = [&auth] { return auth.RefreshToken(); };
  account.addListener = [&auth](app::authStateListener l) { return auth.AddAuthStateListener(std::move(l)); };
  o.account = std::move(account);
  o.configDir = platform::ConfigDir();
  o.bundledModelsDir = BundledModelsDir();
  // The manifest comes from the AI gateway, as every model file's address does.
  o.gatewayBaseURL = [] { return app::runtimeGatewayURL(platform::ProcessEnv, app::BuildTimeEndpoints()); };
  o.http = std::make_shared<base::HttpClient>();
  o.version = std::string(base::VersionText());
  o.preferences = [settings] {
    const app::Settings s = settings->GetSettings();
    return app::assetPreferencesFromSettings(&s);
  };
  o.protectedAssets = [settings, profiles] {
    const app::Settings s = settings->GetSettings();
    return app::protectedAssetIDs(&s, ProfileVoices(*profiles));
  };
  o.activeSTTProcessor = [settings] {
    const app::Settings s = settings->GetSettings();
    return stt::EffectiveProcessorID(s.Engine.STTModel, s.Engine.PerformanceMode);
  };
  return std::make_shared<app::ModelAssetService>(std::move(o));
}

std::unique_ptr<app::PiperVoiceOperations> NewApplicationPiperVoiceOperations(
    app::ShellLink& shell, std::shared_ptr<app::VoiceEngineService> voiceEngine,
    std::shared_ptr<app::SettingsService> settings, std::shared_ptr<app::ProfileService> profiles) {
  app::PiperVoiceOperationsDeps d;
  d.shell = [&shell](const std::function<void(platform::ShellContext&)>& use) { return shell.Use(use); };
  d.userModelsDir = platform::ConfigDir() / "models";
  d.activeVoiceID = [voiceEngine] { return voiceEngine->activeRuntimeVoiceID(); };
  d.settingsVoiceID = [settings]() -> std::optional<std::string> { return settings->GetSettings().Voice.VoiceID; };
  d.profileVoices = [profiles] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const app::Profile& p : profiles->GetProfiles()) out.emplace_back(p.Name, p.VoiceID);
    return out;
  };
  return std::make_unique<app::PiperVoiceOperations>(std::move(d));
}

}  // namespace ombrel::program
