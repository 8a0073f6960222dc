// The command dry run: what a typed phrase would resolve to, without acting, speaking or asking
// the gateway. Signed out only manual commands answer; signed in the full local resolver does,
// inside the account's authority so that no sign-in change lands while its private cache is
// read. Profiles are looked up for the viewer in both modes, so a phrase can never probe a
// profile of another account.
#include "app/commands/manual_index_service.h"

#include <nlohmann/json.hpp>

#include "app/profiles/profile_owner.h"
#include "app/settings/normalize.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "app/voiceengine/profile/resolver_profile.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/text/unicode.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/resolver/cachefile/context_hash.h"
#include "engine/resolver/sealed/device_id.h"
#include "engine/resolver/cachefile/encrypted_cache_store.h"
#include "engine/resolver/fast_track_resolver.h"
#include "engine/resolver/manual/manual_match_index.h"
#include "engine/resolver/sealed/policy_snapshot_store.h"
#include "engine/resolver/learned/proximity_scorer.h"
#include "engine/resolver/sealed/scoped_cache_files.h"
#include "engine/resolver/sealed/simple_tts_text_cache.h"
#include "engine/speechlang/speechlang.h"
#include "platform/data_protection.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

json dryRunDefaults() {
  return {{"matched", false}, {"action", ""},        {"actionType", ""},
          {"source", ""},     {"confidence", 0.0},   {"matchedPhrase", ""},
          {"manualMatchAmbiguous", false}};
}

void copyResult(json& r, const engine::ResolveResult& res) {
  r["matched"] = res.Matched;
  r["action"] = res.Action;
  r["actionType"] = res.ActionType;
  r["source"] = res.Source;
  r["confidence"] = res.Confidence;
  r["matchedPhrase"] = res.MatchedPhrase;
  r["manualMatchAmbiguous"] = res.ManualMatchAmbiguous;
  if (!res.TTSText.empty()) r["ttsText"] = res.TTSText;
}

profileViewerScope viewerOf(const CommandViewerScope& v) { return {v.userID, v.email, v.authenticated}; }

}  // namespace

std::pair<engine::ResolveResult, base::Error> resolveManualOnlyForProfile(const std::string& phrase,
                                                                          const Profile& profile) {
  std::shared_ptr<resolver::FastTrackResolver> r = resolver::NewFastTrackResolver(nullptr, nullptr, nullptr);
  const std::vector<resolver::ManualCommand> commands =
      convertManualCommands(profile.ManualCommands, profile.AlwaysConfirmActions);
  r->LoadManualProfile(profile.ID, commands, {});
  if (auto index = resolver::PrepareManualIndex(base::Context::Background(), commands)) {
    r->InstallManualIndex(*index);
  }
  engine::ResolveResult res = r->ResolveManualOnly(phrase, profile.ID, profile.ActiveBindingSetID);
  return {std::move(res), r->Close()};
}

std::pair<cacheOperationAuthority, bool> CommandTooling::dryRunManualOnlyAuthority() {
  base::Result<cacheOperationAuthority> a = captureCacheAccountAuthority(shared_.cacheAccount.get());
  if (!a) return {{}, true};
  return {std::move(*a), false};
}

std::optional<Profile> CommandTooling::findProfileByIDOrActiveForViewer(const std::string& profileID,
                                                                        const CommandViewerScope& viewer) {
  if (!shared_.profileService) return std::nullopt;
  std::string wanted = profileID;
  if (wanted.empty() && !viewer.authenticated) {
    // Signed out, an empty ID means what the running engine has applied, as elsewhere.
    if (std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline()) {
      wanted = std::string(base::TrimUnicodeSpace(running->GetState().ActiveProfileID));
    }
  }
  const profileViewerScope scope = viewerOf(viewer);
  for (Profile& p : shared_.profileService->GetProfiles()) {
    const bool candidate = wanted.empty() ? p.Active : p.ID == wanted;
    if (candidate && canReadProfileLocked(scope, p)) return std::move(p);
  }
  return std::nullopt;
}

std::optional<resolver::PolicySnapshotCacheEntry> CommandTooling::cachedDryRunPolicy(const Profile& profile,
                                                                                     const std::string& accountID,
                                                                                     const std::string& profileID) {
  if (!shared_.settingsService || !profiles_.policySnapshots()) return std::nullopt;
  const Settings settings = shared_.settingsService->GetSettings();
  gateway::ResolvePolicyRequest request =
      resolvePolicyRequestForRuntime(profile, shared_.gameConfigs, "", "", settings);
  if (request.GameID.empty()) return std::nullopt;
  const ProfileIdentity identity = profileIdentityOf(profile);
  if (auto bindings = contentPolicyBindings(&identity, request.SpeechLocale, shared_.gameConfigs,
                                            shared_.bindingSvc.get(), shared_.currentPublishedPipeline().get())) {
    request.Bindings = std::move(*bindings);
  }
  const std::string key = resolver::PolicySnapshotKey(request.CacheIdentity(), request.SpeechLocale,
                                                      request.ResponseLocale, request.InputContextID);
  auto loaded = profiles_.policySnapshots()->Load(resolver::CacheOwnerScope{accountID, profileID}, key);
  if (!loaded || !*loaded) return std::nullopt;
  const resolver::PolicySnapshotCacheEntry& entry = **loaded;
  const base::Time now = base::Time::FromTimePoint(profiles_.policyClock().WallNow());
  if (!resolvePolicyFreshUntil(entry.FetchedAt, now, entry.Snapshot).second) return std::nullopt;
  if (!resolvePolicyMatchesRequest(entry.Snapshot, request)) return std::nullopt;
  return entry;
}

json VoiceEngineService::DryRunCommand(const std::string& phrase, const std::string& profileID) {
  return tooling_.dryRunCommand(phrase, profileID);
}

json CommandTooling::dryRunCommand(const std::string& phrase, const std::string& profileID) {
  std::shared_ptr<engine::Pipeline> running;
  {
    std::lock_guard lk(shared_.mu);
    running = shared_.pipeline;
  }
  json result = dryRunDefaults();
  auto [authority, manualOnly] = dryRunManualOnlyAuthority();
  std::optional<Profile> profile = findProfileByIDOrActiveForViewer(profileID, authority.viewerScope);
  if (!profile) {
    result["error"] = "No active profile";
    return result;
  }

  if (manualOnly) {
    auto [res, closeErr] = resolveManualOnlyForProfile(phrase, *profile);
    if (!engine::ManualOnlyResultAllowed(res)) {
      engine::ResolveResult kept;
      kept.ManualMatchAmbiguous = res.ManualMatchAmbiguous;
      res = std::move(kept);
      result["error"] = "No manual action found";
      events_.emitEvent("ombrel:natural-command-sign-in-required",
                        {{"reason", "manual_action_not_found"}, {"source", "natural_command"}});
    }
    if (closeErr) result["error"] = "Failed to close the manual command resolver";
    copyResult(result, res);
    return result;
  }

  base::Result<cacheOperationAuthority> scoped = authority.forProfile(profile->ID);
  if (!scoped) return result;
  engine::ResolveResult res;
  base::Error closeErr;
  // The running engine answers only for the profile it has applied; any other profile gets a
  // resolver of its own, so the answer is always the named profile's.
  const bool runningProfile =
      running && base::TrimUnicodeSpace(running->GetState().ActiveProfileID) == profile->ID;
  base::Error err = scoped->mutateIfCurrent(shared_.cacheAccount.get(), [&]() -> base::Error {
    if (runningProfile) {
      res = running->ResolveLocalCommand(phrase, profile->ID, "");
      return {};
    }
    std::shared_ptr<resolver::scopedCacheFiles> files = newScopedCacheFiles();
    auto store = std::make_shared<resolver::EncryptedFileCacheStore>(files);
    auto scorer = std::make_shared<resolver::KeywordProximityScorer>(resolver::ProximityConfig{0.7, 0.02});
    auto texts = std::make_shared<resolver::SimpleTTSTextCache>(files);
    std::shared_ptr<resolver::FastTrackResolver> r = resolver::NewFastTrackResolver(store, scorer, texts);

    std::optional<resolver::PolicySnapshotCacheEntry> policy =
        cachedDryRunPolicy(*profile, scoped->accountID, profile->ID);
    if (policy) {
      const gateway::ResolvePolicySnapshot& s = policy->Snapshot;
      r->SetSpeechLocales(s.SpeechLocale, s.ResponseLocale);
      r->SetResolvePolicy(s.InputPolicyID, s.OutputPolicyID, s.ProducerPolicyIDs, s.OutputProducerPolicyIDs);
    }
    const std::vector<resolver::ManualCommand> commands =
        convertManualCommands(profile->ManualCommands, profile->AlwaysConfirmActions);
    std::vector<resolver::LearnedCommand> learned;
    for (const LearnedCommand& l : profile->LearnedCommands) {
      learned.push_back({l.ID, l.Phrase, l.Action, l.ActionType, static_cast<float>(l.Confidence)});
    }
    if (shared_.manualIndexService) {
      shared_.manualIndexService->loadResolverManualProfile(profile->ID, commands, learned,
                                                            AdaptManualIndexResolver(r));
    } else {
      r->LoadManualProfile(profile->ID, commands, learned);
    }
    r->LoadSequencesForProfile(profile->ID, profileSequenceTriggers(*profile));
    if (!scoped->scope.accountID.empty()) {
      const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
      resolver::ContextHashInput context =
          resolverCacheContext(*profile, std::nullopt,
                               {shared_.bindingSvc.get(), shared_.gameConfigs, shared_.selectedSpeechLocale(),
                                effectiveResponseLocale(profile->ResponseLanguage, settings)});
      if (policy) {
        context.InputPolicyID = policy->Snapshot.InputPolicyID;
        context.OutputPolicyID = policy->Snapshot.OutputPolicyID;
      }
      const resolver::SHA256ContextHasher hasher;
      // Without its private cache the resolver still answers from the profile.
      static_cast<void>(r->LoadCache(scoped->scope, context, &hasher));
    }
    res = r->Resolve(phrase, profile->ID, profile->ActiveBindingSetID);
    closeErr = r->Close();
    return {};
  });
  if (base::Is(err, errCacheOperationAuthorityChanged())) {
    result["error"] = "Private command cache authority changed";
    return result;
  }
  copyResult(result, res);
  if (closeErr) result["error"] = "Failed to flush the private command cache";
  return result;
}

std::shared_ptr<resolver::scopedCacheFiles> CommandTooling::newScopedCacheFiles() {
  resolver::ScopedCacheFilesOptions options;
  options.deviceProvider = std::make_shared<resolver::OSDeviceIDProvider>();
  options.rootDir = shared_.configDir() / "cache";
  auto keyDir = platform::DataProtectionKeyDir(shared_.env);
  options.protector = keyDir ? std::make_shared<platform::DataProtector>(*keyDir)
                             : platform::DataProtector::Unavailable(keyDir.error());
  return std::make_shared<resolver::scopedCacheFiles>(options);
}

}  // namespace ombrel::app
