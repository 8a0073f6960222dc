#include "ombrel/starter_wiring.h"

#include <nlohmann/json.hpp>

#include "app/commands/cache_authority.h"
#include "app/tooling/starter_profile.h"
#include "base/time/clock.h"
#include "base/http/http_client.h"
#include "base/time/time.h"
#include "base/text/unicode.h"
#include "engine/gateway/http_client.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "engine/speechlang/speechlang.h"
#include "ombrel/services.h"

namespace ombrel::program {
namespace {

app::StarterCacheAuthority StarterAuthorityOf(const app::cacheOperationAuthority& a) {
  return {a.accountID, a.accessToken, a.sessionGeneration, a.authorityGeneration, a.scope};
}

// The authority record the account checks, rebuilt from the generator's copy.
app::cacheOperationAuthority CacheAuthorityOf(const app::StarterCacheAuthority& a) {
  app::cacheOperationAuthority c;
  c.scope = a.scope;
  c.accountID = a.accountID;
  c.accessToken = a.accessToken;
  c.sessionGeneration = a.sessionGeneration;
  c.authorityGeneration = a.authorityGeneration;
  return c;
}

// The running pipeline when it runs this profile.
std::shared_ptr<engine::Pipeline> PipelineRunning(app::VoiceEngineService& engine,
                                                  const std::string& profileID) {
  std::shared_ptr<engine::Pipeline> p = engine.currentPublishedPipeline();
  if (!p || profileID.empty() || p->GetState().ActiveProfileID != profileID) return nullptr;
  return p;
}

}  // namespace

std::shared_ptr<app::StarterGenerator> NewApplicationStarterGenerator(Services& s) {
  app::StarterGenerationDeps d;
  app::CommandAccount* account = s.commandAccount.get();
  app::VoiceEngineService* engine = s.voiceEngine.get();

  d.captureAuthority = [account](const std::string& id) -> base::Result<app::StarterCacheAuthority> {
    return StarterAuthorityOf(TRY(app::captureCacheOperationAuthority(account, id)));
  };
  d.authorityCurrent = [account](const app::StarterCacheAuthority& a) {
    return CacheAuthorityOf(a).stillCurrent(account);
  };
  d.withAuthority = [account](const app::StarterCacheAuthority& a, const std::function<void()>& fn) {
    return !CacheAuthorityOf(a).mutateIfCurrent(account, [&]() -> base::Error {
      fn();
      return {};
    });
  };
  d.withTargetLocks = [&s, engine](const std::function<void()>& fn) {
    std::lock_guard transition(s.application->profileTransitionMutex());
    engine->withEngineLock(fn);
  };

  d.profileContext = [&s](const std::string& id) -> std::optional<app::StarterProfileContext> {
    std::optional<app::Profile> record = s.profiles->GetProfile(id);
    if (!record) return std::nullopt;
    return app::StarterProfileContext{app::StarterProfileFromRecord(*record),
                                      s.bindingDesktop->Inner()->GetScopedEffectiveActions(id)};
  };
  d.runtimePolicyRequest = [&s, engine](const app::StarterProfile& p) {
    if (auto pipeline = PipelineRunning(*engine, p.ID)) return pipeline->CurrentResolveContentContext();
    const app::Settings settings = s.settings->GetSettings();
    gateway::ResolvePolicyRequest request;
    request.GameID = std::string(base::TrimUnicodeSpace(p.ResolveGameID.empty() ? p.GameID : p.ResolveGameID));
    request.SpeechLocale = speechlang::Locale(settings.Engine.Language);
    request.ResponseLocale = settings.Voice.ResponseLanguage.empty()
                                 ? request.SpeechLocale
                                 : speechlang::Locale(settings.Voice.ResponseLanguage);
    request.GameContent = p.GameContent;
    return request;
  };
  d.activePipelinePolicy =
      [engine](const std::string& id) -> std::optional<gateway::ResolvePolicySnapshot> {
    auto pipeline = PipelineRunning(*engine, id);
    if (!pipeline) return std::nullopt;
    return pipeline->CurrentResolvePolicySnapshot();
  };
  // The engine's acquisition: the running pipeline's snapshot, a fresh stored one or one
  // fetched now; a fetched one is stored inside the generation's fence.
  auto generator = std::make_shared<std::weak_ptr<app::StarterGenerator>>();
  d.acquirePolicy = [&s, engine, generator](const base::Context& ctx, uint64_t sequence,
                                            const app::StarterProfile& p,
                                            const app::StarterCacheAuthority& a) -> base::Result<app::StarterPolicy> {
    std::optional<app::Profile> record = s.profiles->GetProfile(p.ID);
    if (!record) return base::Fail(base::Error::New("starter generation language policy unavailable"));
    record->Active = record->Active || PipelineRunning(*engine, p.ID) != nullptr;
    auto fence = [generator, &ctx, sequence](const std::function<base::Error()>& fn) -> base::Error {
      std::shared_ptr<app::StarterGenerator> g = generator->lock();
      if (!g) return base::ContextCanceled();
      return g->withStarterGenerationFence(ctx, sequence, false, fn);
    };
    return engine->profiles().acquireStarterResolvePolicy(ctx, *record, CacheAuthorityOf(a), fence);
  };

  d.gatewayURL = [engine] { return engine->resolveGatewayURL(); };
  d.send = app::NewStarterHTTPSender(std::make_shared<base::HttpClient>());
  // The sealed learned cache's files, where the engine's resolver reads them; a store that
  // bypasses a running resolver is followed by a reload of its profile.
  d.cache = app::NewStarterCacheAccess(
      nullptr, std::make_shared<resolver::EncryptedFileCacheStore>(
                   std::make_shared<resolver::scopedCacheFiles>()));
  d.reloadProfile = [&s, engine](const std::string& id) {
    // Runs inside the target locks, so under the engine's lock.
    if (auto record = s.profiles->GetProfile(id)) engine->profiles().loadResolverProfileWithAuthorityLocked(record);
  };
  d.emit = [engine](const std::string& name, const nlohmann::json& payload) {
    engine->emitEvent(name, payload);
  };
  app::ProductAnalyticsService* analytics = s.analytics.get();
  d.recordRequest = [analytics](int64_t eligible) { analytics->RecordStarterGenerationRequested(eligible); };
  d.recordCompletion = [analytics](const std::string& result, int64_t accepted, int64_t rejected, bool classifier,
                                   std::chrono::milliseconds elapsed) {
    analytics->RecordStarterGenerationCompleted(result, accepted, rejected, classifier, elapsed);
  };
  d.recordRejections = [analytics](int64_t rejected) { analytics->RecordStarterValidationRejected(rejected); };
  d.recordLifecycle = [analytics](const std::string& kind) { analytics->RecordStarterCacheLifecycle(kind); };
  d.recordStarterDetail = [analytics](const std::string& detail) {
    (void)analytics->Track("client_starter", {{"starter_detail", detail}});
  };
  d.recordGuideDisplayed = [analytics] { analytics->RecordStarterGuideDisplayed(); };
  auto made = std::make_shared<app::StarterGenerator>(std::move(d));
  *generator = made;
  return made;
}

}  // namespace ombrel::program
