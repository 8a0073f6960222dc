#include "ombrel/onboarding_wiring.h"

#include <nlohmann/json.hpp>

#include "app/gamelibrary/game_catalogue.h"
#include "app/gamelibrary/game_config_service.h"
#include "app/voiceengine/voice_engine_service.h"
#include "app/auth/api/base_url.h"
#include "base/http/http_client.h"
#include "base/text/version.h"
#include "ombrel/services.h"
#include "platform/folders/folders.h"

namespace ombrel::program {
namespace {

// The App is made after this service, so each call finds it through the services.
class AppSetup final : public app::activationSetupAuthority {
 public:
  explicit AppSetup(const Services& s) : s_(s) {}
  std::pair<app::SetupOutcome, base::Error> ConfigureSetup(const app::ConfigureSetupRequest& r) override {
    return s_.application->ConfigureSetup(r);
  }
  app::SetupOutcome GetSetupStatus() override { return s_.application->GetSetupStatus(); }
  void WithSetupLocked(const std::function<void(const app::SetupOutcome&)>& fn) override {
    std::lock_guard lk(s_.application->profileTransitionMutex());
    fn(s_.application->getSetupStatusLocked());
  }

 private:
  const Services& s_;
};

}  // namespace

std::shared_ptr<app::ActivationService> NewApplicationActivationService(Services& s) {
  app::ActivationServiceDeps d;
  d.settings = s.settings;
  d.profileExists = [&s](const std::string& id) { return s.profiles->GetProfile(id).has_value(); };
  d.setup = std::make_shared<AppSetup>(s);
  app::VoiceEngineService* engine = s.voiceEngine.get();
  using Preparation = std::optional<app::gatewayTestPreparation>;
  d.commandTest.prepare = [engine](const std::string& phrase, const std::string& profileID) {
    auto [prepared, refused] = engine->tooling().prepareGatewayTestCommand(phrase, profileID);
    return app::activationCommandTest::prepared{
        prepared ? std::make_shared<Preparation>(std::move(prepared)) : nullptr, std::move(refused)};
  };
  d.commandTest.stillCurrent = [engine](const app::activationCommandTest::prepared& p) {
    return p.preparation && engine->tooling().gatewayTestPreparationAuthorityStillCurrent(
                                *std::static_pointer_cast<Preparation>(p.preparation));
  };
  d.commandTest.execute = [engine](const app::activationCommandTest::prepared& p) {
    if (!p.preparation) return engine->tooling().executeGatewayTestCommand(std::nullopt);
    return engine->tooling().executeGatewayTestCommand(*std::static_pointer_cast<Preparation>(p.preparation));
  };
  d.gameIsControlled = [](const std::string& id) {
    std::shared_ptr<const app::gameCatalogueSnapshot> games = app::gameCatalogueInForce();
    const app::GameConfig* g = games ? games->find(id) : nullptr;
    return g && app::gameConfigVisibleInClient(*g) && app::gameConfigAvailableForProfiles(*g);
  };
  // No anonymous-statistics service runs in this build yet: onboarding events are dropped.
  d.startupGate = &s.gate;
  d.forceFirstStart = app::developmentFirstStartEnabled(
      platform::ProcessEnv("OMBREL_FORCE_FIRST_START").value_or(""), base::VersionText());
  return std::make_shared<app::ActivationService>(std::move(d));
}

std::shared_ptr<app::onboardingDemo> NewApplicationOnboardingDemo(Services& s) {
  std::shared_ptr<app::SettingsService> settings = s.settings;
  app::onboardingDemoOptions o;
  o.baseURL = app::runtimeAPIBaseURL(platform::ProcessEnv, app::BuildTimeEndpoints());
  o.http = std::make_shared<base::HttpClient>();
  o.appVersion = std::string(base::VersionText());
  o.languages = [settings]() -> std::optional<app::demoLanguageSettings> {
    if (!settings) return std::nullopt;
    app::Settings current = settings->GetSettings();
    return app::demoLanguageSettings{current.Engine.Language, current.Voice.ResponseLanguage};
  };
  o.store = std::make_shared<app::demoDataStore>(
      app::demoDataStoreOptions{.path = app::demoDataStorePath(platform::ConfigDir())});
  return std::make_shared<app::onboardingDemo>(std::move(o));
}

app::fillerQualificationAccount NewFillerQualificationAccount(app::AuthService& auth) {
  return {
      .withHeld = [&auth](const std::function<void(uint64_t)>& fn) {
        auth.withSessionViewHeld([&](const app::AuthService::SessionView& v) { fn(v.authorityGeneration); });
      },
      .watch = [&auth](std::function<void()> changed) -> std::function<void()> {
        return auth.addAuthStateListener([changed](const app::AuthState&, const app::AuthState&) { changed(); });
      }};
}

}  // namespace ombrel::program
