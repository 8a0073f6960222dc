// The resolve-language policy refresh: queued under mu by whoever changes what the policy
// depends on, run on a task of its own that never takes mu. A refresh may touch the pipeline
// only while its sequence is the current one, so a newer queue or a cancel silences an older
// task at once, even one whose fetch is still on its way.
#include "app/voiceengine/profile/resolve_policy_refresh.h"

#include <condition_variable>

#include "app/settings/normalize.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "engine/stt/processor_catalogue.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "engine/gateway/request_context.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kFetchLimit = 10s;
constexpr std::chrono::nanoseconds kRetryWithoutPolicy = 60s;
// How long before a committed snapshot's end the next fetch starts, at most.
constexpr std::chrono::nanoseconds kRefetchLead = 10s;

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

base::Time timeOf(base::Clock& clock) { return base::Time::FromTimePoint(clock.WallNow()); }

}  // namespace

// ---------------- The request and the rules of a snapshot ----------------

std::string effectiveInputContextID(const std::string& processorID, const Settings& settings) {
  const std::string processor = stt::NormalizeProcessorID(processorID);
  base::JsonWriter w;
  w.BeginObject()
      .IntField("version", 1)
      .StringField("processor", processor)
      .StringField("model", processor)
      .StringField("input_locale", speechlang::Locale(settings.Engine.Language))
      .StringField("prompt_config", "default")
      .StringField("fallback_config", "none")
      .EndObject();
  base::Result<std::string> bytes = w.Finish();
  if (!bytes) return {};
  return "si1_" + base::Sha256Hex(*bytes);
}

gateway::ResolvePolicyRequest resolvePolicyRequestForRuntime(const Profile& profile, const GameConfigLookup& games,
                                                             const std::string& speechLanguage,
                                                             const std::string& processorID,
                                                             const Settings& settings) {
  const ProfileIdentity identity = profileIdentityOf(profile);
  if (profileContentUnavailable(&identity, games)) return {};
  gateway::ResolvePolicyRequest r;
  r.GameID = profileResolveGameID(&identity);
  r.SpeechLocale = speechlang::Locale(blank(speechLanguage) ? settings.Engine.Language : speechLanguage);
  r.ResponseLocale = effectiveResponseLocale(profile.ResponseLanguage, settings);
  r.InputContextID = effectiveInputContextID(processorID, settings);
  r.GameContent = profileResolveContent(&identity, games);
  return r;
}

bool resolvePolicyMatchesRequest(const gateway::ResolvePolicySnapshot& s, const gateway::ResolvePolicyRequest& r) {
  return gateway::ValidResolvePolicySnapshot(s) && s.GameID == r.GameID && s.SpeechLocale == r.SpeechLocale &&
         s.ResponseLocale == r.ResponseLocale && s.InputContextID == r.InputContextID;
}

std::pair<std::optional<base::Time>, bool> resolvePolicyFreshUntil(const base::Time& fetchedAt, const base::Time& now,
                                                                   const gateway::ResolvePolicySnapshot& snapshot) {
  if (!gateway::ValidResolvePolicySnapshot(snapshot) || fetchedAt.IsZero() || now.Sub(fetchedAt) < 0ns) {
    return {std::nullopt, false};
  }
  const base::Time until = fetchedAt.Add(std::chrono::milliseconds(snapshot.RefreshAfterMs));
  return {until, now.Sub(until) < 0ns};
}

base::CancelableContext resolvePolicyRequestContext(const base::Context& ctx,
                                                    std::optional<std::chrono::nanoseconds> untilDeadline) {
  std::chrono::nanoseconds limit = kFetchLimit;
  if (untilDeadline) limit = std::min(limit, *untilDeadline);
  return base::WithTimeout(ctx, limit);
}

// ---------------- Queue and cancel (under mu) ----------------

void ServiceProfiles::queueResolvePolicyRefreshLocked(const std::optional<Profile>& profile) {
  if (!shared_.pipeline || !shared_.settingsService || !shared_.cacheAccount || !profile) {
    cancelResolvePolicyRefreshLocked();
    return;
  }
  base::Result<cacheOperationAuthority> origin =
      captureCacheOperationAuthority(shared_.cacheAccount.get(), profile->ID);
  if (!origin) {
    cancelResolvePolicyRefreshLocked();
    return;
  }
  const Settings settings = shared_.settingsService->GetSettings();
  gateway::ResolvePolicyRequest request = resolvePolicyRequestForRuntime(
      *profile, shared_.gameConfigs, shared_.activeSTTLanguage, shared_.activeSTTModel, settings);
  const ProfileIdentity identity = profileIdentityOf(*profile);
  if (std::optional<gateway::JsonValueMap> bindings = contentPolicyBindings(
          &identity, request.SpeechLocale, shared_.gameConfigs, shared_.bindingSvc.get(), shared_.pipeline.get())) {
    request.Bindings = std::move(*bindings);
  }
  if (request.GameID.empty() || request.InputContextID.empty()) {
    cancelResolvePolicyRefreshLocked();
    return;
  }
  auto client = std::dynamic_pointer_cast<engine::resolvePolicyGateway>(gateway_.currentGatewayClient());

  resolvePolicyRefresh refresh;
  base::CancelableContext task = base::WithCancel(base::Context::Background());
  {
    std::lock_guard lk(policyRefreshMu);
    if (policyRefreshCancel) policyRefreshCancel();
    refresh.sequence = ++policyRefreshSequence;
    policyRefreshCancel = task.cancel;
    refresh.client = std::move(client);
    refresh.origin = std::move(*origin);
    refresh.cacheKey = resolver::PolicySnapshotKey(request.CacheIdentity(), request.SpeechLocale,
                                                   request.ResponseLocale, request.InputContextID);
    refresh.request = std::move(request);
  }
  shared_.pipeline->ClearResolvePolicy();
  shared_.runDetached([this, ctx = task.ctx, refresh = std::move(refresh)] { runResolvePolicyRefresh(ctx, refresh); });
}

void ServiceProfiles::cancelResolvePolicyRefreshLocked() {
  {
    std::lock_guard lk(policyRefreshMu);
    if (policyRefreshCancel) std::exchange(policyRefreshCancel, nullptr)();
    ++policyRefreshSequence;
  }
  if (shared_.pipeline) shared_.pipeline->ClearResolvePolicy();
}

// ---------------- The task ----------------

bool ServiceProfiles::commitResolvePolicySnapshot(const std::optional<base::Time>& fetchedAt,
                                                  const resolvePolicyRefresh& refresh,
                                                  const gateway::ResolvePolicySnapshot& snapshot) {
  if (!resolvePolicyMatchesRequest(snapshot, refresh.request)) return false;
  if (!refresh.origin.stillCurrent(shared_.cacheAccount.get())) return false;
  std::lock_guard lk(policyRefreshMu);
  if (refresh.sequence != policyRefreshSequence) return false;
  if (fetchedAt && policySnapshotStore) {
    // A failed save costs only the head start of the next engine start.
    static_cast<void>(policySnapshotStore->Save(refresh.origin.scope, refresh.cacheKey, snapshot, *fetchedAt));
  }
  // The runtime reset cancels (moving the sequence) before it unpublishes the pipeline, so a
  // current refresh always meets the pipeline it was queued for.
  std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline();
  return running && running->SetResolvePolicySnapshot(snapshot);
}

bool ServiceProfiles::clearResolvePolicyIfCurrent(const resolvePolicyRefresh& refresh) {
  std::lock_guard lk(policyRefreshMu);
  if (refresh.sequence != policyRefreshSequence) return false;
  if (std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline()) running->ClearResolvePolicy();
  return true;
}

namespace {

// The one-shot clear at the end of an installed snapshot's freshness, armed around a fetch;
// the task waits for a clear that has begun before it looks at the fetch's result.
struct deadlineClear {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void finish() {
    {
      std::lock_guard lk(mu);
      done = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return done; });
  }
};

}  // namespace

void ServiceProfiles::runResolvePolicyRefresh(const base::Context& ctx, const resolvePolicyRefresh& refresh) {
  base::Clock& clock = policyRefreshClock ? *policyRefreshClock : base::SystemClock();
  std::optional<base::Time> deadline;  // the end of the installed snapshot's freshness

  if (policySnapshotStore) {
    auto stored = policySnapshotStore->Load(refresh.origin.scope, refresh.cacheKey);
    if (stored && *stored) {
      const auto [until, fresh] = resolvePolicyFreshUntil((*stored)->FetchedAt, timeOf(clock), (*stored)->Snapshot);
      gateway::ResolvePolicySnapshot copy = (*stored)->Snapshot;
      // The lookup capability takes effect only with a snapshot fetched for this run.
      copy.LookupCapability.reset();
      if (fresh && commitResolvePolicySnapshot(std::nullopt, refresh, copy)) deadline = until;
    }
  }

  for (;;) {
    if (ctx.IsDone() || !refresh.origin.stillCurrent(shared_.cacheAccount.get())) return;
    if (deadline && timeOf(clock).Sub(*deadline) >= 0ns) {
      clearResolvePolicyIfCurrent(refresh);
      deadline.reset();
    }
    bool committed = false;
    if (refresh.client && !blank(refresh.origin.accessToken)) {
      std::optional<std::chrono::nanoseconds> left;
      if (deadline) left = deadline->Sub(timeOf(clock));
      base::CancelableContext request = resolvePolicyRequestContext(ctx, left);
      std::shared_ptr<deadlineClear> expiry;
      base::Timer timer;
      if (deadline) {
        expiry = std::make_shared<deadlineClear>();
        timer = clock.AfterFunc(*left, [this, refresh, expiry] {
          clearResolvePolicyIfCurrent(refresh);
          expiry->finish();
        });
      }
      base::Result<gateway::ResolvePolicySnapshot> fetched = refresh.client->FetchResolvePolicy(
          gateway::WithRequestAccessToken(request.ctx, refresh.origin.accessToken), refresh.request);
      const bool requestEnded = request.ctx.IsDone();
      request.cancel();
      bool expired = false;
      if (expiry && !timer.Stop()) {
        expiry->wait();
        expired = true;
      }
      const base::Time now = timeOf(clock);
      if (deadline && now.Sub(*deadline) >= 0ns) {
        // Too late for what it brought: the policy ends now and the fetch is repeated.
        if (!expired) clearResolvePolicyIfCurrent(refresh);
        deadline.reset();
        continue;
      }
      if (fetched && !requestEnded && commitResolvePolicySnapshot(now, refresh, *fetched)) {
        deadline = now.Add(std::chrono::milliseconds(fetched->RefreshAfterMs));
        committed = true;
      }
    }
    std::chrono::nanoseconds wait = kRetryWithoutPolicy;
    if (deadline) {
      const std::chrono::nanoseconds left = deadline->Sub(timeOf(clock));
      wait = committed ? left - std::min(left / 2, kRefetchLead) : left;
    }
    if (wait <= 0ns) continue;
    if (clock.Sleep(ctx, wait)) return;
  }
}

// ---------------- Starter acquisition ----------------

base::Result<StarterPolicy> ServiceProfiles::acquireStarterResolvePolicy(const base::Context& ctx,
                                                                         const Profile& profile,
                                                                         const cacheOperationAuthority& authority,
                                                                         const starterFence& fence) {
  const base::Error unavailable = base::Error::New("starter generation language policy unavailable");
  gateway::ResolvePolicyRequest request;
  std::shared_ptr<engine::Pipeline> running;
  std::shared_ptr<engine::resolvePolicyGateway> client;
  std::shared_ptr<resolver::PolicySnapshotStore> store;
  {
    std::lock_guard lk(shared_.mu);
    const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
    request = resolvePolicyRequestForRuntime(profile, shared_.gameConfigs, shared_.activeSTTLanguage,
                                             shared_.activeSTTModel, settings);
    const ProfileIdentity identity = profileIdentityOf(profile);
    if (auto bindings = contentPolicyBindings(&identity, request.SpeechLocale, shared_.gameConfigs,
                                              shared_.bindingSvc.get(), shared_.pipeline.get())) {
      request.Bindings = std::move(*bindings);
    }
    running = shared_.pipeline;
    client = std::dynamic_pointer_cast<engine::resolvePolicyGateway>(gateway_.currentGatewayClient());
    store = policySnapshotStore;
  }
  TRY(ctx.Err());
  if (request.GameID.empty() || request.InputContextID.empty()) return base::Fail(unavailable);

  if (profile.Active && running) {
    gateway::ResolvePolicySnapshot current = running->CurrentResolvePolicySnapshot();
    if (resolvePolicyMatchesRequest(current, request)) return StarterPolicy{current, std::nullopt, true, request};
  }
  base::Clock& clock = policyRefreshClock ? *policyRefreshClock : base::SystemClock();
  const std::string key = resolver::PolicySnapshotKey(request.CacheIdentity(), request.SpeechLocale,
                                                      request.ResponseLocale, request.InputContextID);
  if (store) {
    auto stored = store->Load(authority.scope, key);
    if (stored && *stored) {
      const auto [until, fresh] = resolvePolicyFreshUntil((*stored)->FetchedAt, timeOf(clock), (*stored)->Snapshot);
      if (fresh && resolvePolicyMatchesRequest((*stored)->Snapshot, request) && !ctx.IsDone() &&
          authority.stillCurrent(shared_.cacheAccount.get())) {
        return StarterPolicy{(*stored)->Snapshot, until, false, request};
      }
    }
  }
  if (!client || blank(authority.accessToken)) return base::Fail(unavailable);
  base::CancelableContext limited = base::WithTimeout(ctx, kFetchLimit);
  base::Result<gateway::ResolvePolicySnapshot> fetched = client->FetchResolvePolicy(
      gateway::WithRequestAccessToken(limited.ctx, authority.accessToken), request);
  limited.cancel();
  if (!fetched) return base::Fail(fetched.error());
  if (!resolvePolicyMatchesRequest(*fetched, request)) return base::Fail(unavailable);
  TRY(ctx.Err());
  if (!authority.stillCurrent(shared_.cacheAccount.get())) return base::Fail(errCacheOperationAuthorityChanged());
  const base::Time now = timeOf(clock);
  const auto [until, fresh] = resolvePolicyFreshUntil(now, now, *fetched);
  if (fresh && store && fence) {
    TRY(fence([&]() -> base::Error {
      return authority.mutateIfCurrent(shared_.cacheAccount.get(), [&]() -> base::Error {
        TRY(ctx.Err());
        // A failed save only costs the next generation a fetch.
        static_cast<void>(store->Save(authority.scope, key, *fetched, now));
        return {};
      });
    }));
  }
  return StarterPolicy{*fetched, until, false, request};
}

}  // namespace ombrel::app
