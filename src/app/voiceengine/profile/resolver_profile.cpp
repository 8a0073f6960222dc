#include "app/voiceengine/profile/resolver_profile.h"

#include <nlohmann/json.hpp>
#include <exception>
#include <set>
#include <thread>

#include "app/commands/manual_index_service.h"
#include "app/profiles/profile_views.h"
#include "app/settings/normalize.h"
#include "app/tooling/starter_request.h"
#include "app/voiceengine/profile/gateway_bindings_map.h"
#include "base/concurrency/heap_release.h"
#include "app/voiceengine/profile/profile_sequences.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/errors/barrier.h"
#include "base/errors/log.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"
#include "engine/gateway/http_client.h"
#include "engine/pipeline/core/profile_normalise.h"
#include "engine/resolver/learned/composite_actions.h"
#include "engine/resolver/fast_track_resolver.h"

namespace ombrel::app {
namespace {

// What starter generation would describe of the profile: only its fingerprints are kept.
StarterProfile starterProfileOf(const Profile& p, const ProfileIdentity& identity, const GameConfigLookup& games) {
  StarterProfile s;
  s.ID = p.ID;
  s.Name = p.Name;
  s.GameName = p.Game;
  s.GameID = p.GameID;
  s.ResolveGameID = profileResolveGameID(&identity);
  s.ActiveBindingSetID = p.ActiveBindingSetID;
  s.AlwaysConfirmActions = p.AlwaysConfirmActions;
  for (const LinkedExecutable& e : p.LinkedExecutables) s.LinkedExecutables.push_back(e.path);
  s.CacheWarmingEnabled = p.CacheWarmingEnabled;
  const std::optional<EffectiveGameConfig> game =
      games ? games(std::string(base::TrimUnicodeSpace(p.GameID))) : std::nullopt;
  s.CatalogueGameEnabled = game && !game->Disabled;
  s.GameContent = profileResolveContent(&identity, games);
  s.GameContentUnavailable = profileContentUnavailable(&identity, games);
  // The request's fingerprints read none of the manual commands, which a large profile holds
  // by the hundred thousand.
  for (const Sequence& q : p.Sequences) s.SequenceTriggers.push_back(q.TriggerPhrase);
  return s;
}

}  // namespace

std::vector<resolver::ManualCommand> convertManualCommands(const std::vector<ManualCommand>& commands,
                                                           const std::vector<std::string>& alwaysConfirm) {
  return ResolverManualCommands(commands, alwaysConfirm);
}

std::vector<resolver::SequenceEntry> profileSequenceTriggers(const Profile& profile) {
  std::vector<resolver::SequenceEntry> out;
  for (const Sequence& s : applicableSequences(profile)) out.push_back({s.ID, s.TriggerPhrase, s.Enabled});
  return out;
}

resolver::ContextHashInput resolverCacheContext(const Profile& profile,
                                                const std::optional<engine::BindingDefMap>& executable,
                                                const resolverCacheContextInputs& in) {
  const ProfileIdentity identity = profileIdentityOf(profile);
  resolver::ContextHashInput c;
  c.ProfileID = profile.ID;
  c.GameID = profile.GameID;
  c.GameContent = profileResolveContent(&identity, in.games);
  c.PersonalityID = profile.PersonalityID;
  c.ActiveSetID = profile.ActiveBindingSetID;
  if (!in.bindings) return c;

  c.BindingsHash = in.bindings->ComputeBindingsHash(profile.ID);
  const std::vector<engine::EffectiveAction> actions = in.bindings->GetScopedEffectiveActions(profile.ID);
  c.TranslationFingerprints = effectiveActionTranslationFingerprints(actions);
  resolver::CompositeCacheContextResult composites = resolver::CompositeCacheContext(actions);
  c.CompositeDefinitions = std::move(composites.CompositeDefinitions);
  c.ActionFingerprints = std::move(composites.ActionFingerprints);

  std::vector<engine::EffectiveAction> plain;
  for (const engine::EffectiveAction& a : actions) {
    if (!a.Binding || !a.Binding->Composite) plain.push_back(a);
  }
  const StarterProfile starter = starterProfileOf(profile, identity, in.games);
  if (auto request = buildStarterAPIRequest(&starter, plain, in.speechLocale, in.responseLocale)) {
    c.SemanticGameFingerprint = request->SemanticGameFingerprint;
    c.ActionSchemaFingerprint = request->ActionSchemaFingerprint;
    c.BindingScopeFingerprint = request->BindingScopeFingerprint;
  }

  std::set<std::string> available;
  if (executable) {
    for (const auto& [id, def] : *executable) available.insert(id);
  } else if (auto active = in.bindings->GetActiveBindings(profile.ID)) {
    for (const auto& [id, def] : *active) available.insert(id);
  }
  if (c.GameContent) {
    std::optional<engine::BindingCatalogue> map = buildGatewayBindingsMap(in.bindings, profile.ID);
    engine::BindingCatalogue restricted;
    if (map) {
      for (const std::string& id : available) {
        if (auto it = map->find(id); it != map->end()) restricted.emplace(id, it->second);
      }
    }
    if (!restricted.empty()) {
      gateway::JsonValueMap bindings;
      for (const auto& [id, value] : engine::GatewayBindingsForSpeechLocale(restricted, in.speechLocale)) {
        bindings[id] = value.dump();
      }
      c.ContentBindings = std::move(bindings);
    }
  }
  c.AvailableActionIDs = std::move(available);
  return c;
}

// ---------------- The service's resolver ----------------

namespace {

std::shared_ptr<resolver::FastTrackResolver> fastTrack(const std::shared_ptr<engine::Resolver>& r) {
  return std::dynamic_pointer_cast<resolver::FastTrackResolver>(r);
}

}  // namespace

void ServiceProfiles::loadResolverProfileWithAuthorityLocked(
    const std::optional<Profile>& profile, const std::optional<engine::BindingDefMap>& executableBindingDefs,
    const std::optional<cacheOperationAuthority>& authority) {
  if (profile) loadResolverProfileWithAuthorityLocked(*profile, executableBindingDefs, authority);
}

void ServiceProfiles::loadResolverProfileWithAuthorityLocked(
    const Profile& profile, const std::optional<engine::BindingDefMap>& executableBindingDefs,
    const std::optional<cacheOperationAuthority>& authority) {
  std::shared_ptr<resolver::FastTrackResolver> fast = fastTrack(shared_.resolver);
  if (!fast) return;
  // What the last switch freed (a large profile's tables) goes back before this one builds:
  // freed on one thread and built on others, in the allocator's other arena, the two stood
  // resident side by side at the top of the next switch to a large profile.
  base::ReleaseFreeHeap();
  // The manual list is read and its forms made beside the learned cache's preparation: the two
  // fill tables of their own in the resolver, and with a large profile each is a good part of
  // an activation. Both are in place when this returns.
  std::exception_ptr manualFault;
  std::jthread manual = base::JThread("VoiceEngine", [&, index = shared_.manualIndexService.get()] {
    try {
      // The index service reads the profile's commands itself when it has the profile store.
      const std::vector<resolver::ManualCommand> commands =
          index && index->readsProfileCommands()
              ? std::vector<resolver::ManualCommand>{}
              : convertManualCommands(profile.ManualCommands, profile.AlwaysConfirmActions);
      if (index) {
        index->loadResolverManualProfile(profile.ID, commands, {}, AdaptManualIndexResolver(fast));
      } else {
        fast->LoadManualProfile(profile.ID, commands, {});
      }
    } catch (...) {
      manualFault = std::current_exception();
    }
  });
  loadLearnedResolverDataLocked(*fast, profile, executableBindingDefs, authority);
  manual.join();
  if (manualFault) std::rethrow_exception(manualFault);
}

void ServiceProfiles::loadLearnedResolverDataLocked(resolver::FastTrackResolver& fast, const Profile& profile,
                                                    const std::optional<engine::BindingDefMap>& executableBindingDefs,
                                                    const std::optional<cacheOperationAuthority>& authority) {
  fast.LoadSequencesForProfile(profile.ID, profileSequenceTriggers(profile));

  const Settings settings = shared_.settingsService ? shared_.settingsService->GetSettings() : Settings{};
  const resolver::ContextHashInput context =
      resolverCacheContext(profile, executableBindingDefs,
                           {shared_.bindingSvc.get(), shared_.gameConfigs, shared_.selectedSpeechLocale(),
                            effectiveResponseLocale(profile.ResponseLanguage, settings)});

  base::Result<cacheOperationAuthority> held =
      authority ? authority->forProfile(profile.ID)
                : captureCacheOperationAuthority(shared_.cacheAccount.get(), profile.ID);
  if (!held) {
    fast.ClearLoadedCache();
    return;
  }
  const resolver::SHA256ContextHasher hasher;
  const resolver::CacheOwnerScope scope = held->scope;
  auto load = [&] { return fast.LoadCache(scope, context, &hasher); };
  // A caller's own authority is already held current; a captured one fences the load against
  // a sign-in change.
  base::Error err = authority ? load() : held->mutateIfCurrent(shared_.cacheAccount.get(), load);
  if (!err || base::Is(err, errCacheOperationAuthorityChanged())) return;
  fast.ClearLoadedCache();
  base::Outf("Failed to load cache for profile {}: {}\n", profile.ID, err.Message());
}

void ServiceProfiles::clearResolverProfileLocked() {
  std::shared_ptr<resolver::FastTrackResolver> fast = fastTrack(shared_.resolver);
  if (!fast) return;
  fast->LoadManualProfile("", {}, {});
  fast->LoadSequencesForProfile("", {});
  fast->ClearLoadedCache();
}

void ServiceProfiles::refreshPreparedManualIndex(const std::string& profileID) {
  std::lock_guard lk(shared_.mu);
  std::shared_ptr<resolver::FastTrackResolver> fast = fastTrack(shared_.resolver);
  if (!fast) return;
  if (base::TrimUnicodeSpace(profileID).empty()) {
    fast->ClearManualIndex();
    return;
  }
  std::string activeID;
  if (shared_.pipeline) {
    activeID = std::string(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID));
  } else if (auto active = shared_.findProfileByIDOrActive("")) {
    activeID = active->ID;
  }
  if (profileID != activeID) return;
  // After a build that gave no index (a failure, or a profile past the index's size) there is
  // nothing to install: the profile's commands are not copied for it, under mu.
  if (!shared_.manualIndexService || !shared_.manualIndexService->hasPreparedIndex(profileID)) {
    fast->ClearManualIndex();
    return;
  }
  std::optional<Profile> profile =
      shared_.profileService ? shared_.profileService->GetProfile(profileID) : std::nullopt;
  if (!profile || !shared_.manualIndexService->installPreparedIndex(
                      profileID, convertManualCommands(profile->ManualCommands, profile->AlwaysConfirmActions),
                      AdaptManualIndexResolver(fast))) {
    fast->ClearManualIndex();
  }
}

bool ServiceProfiles::restoreManualCommandsForAuthTransitionLocked(const std::optional<Profile>& profile,
                                                                   uint64_t sessionGeneration) {
  const std::string id = profile ? profile->ID : std::string();
  const std::vector<resolver::ManualCommand> commands =
      profile ? convertManualCommands(profile->ManualCommands, profile->AlwaysConfirmActions)
              : std::vector<resolver::ManualCommand>{};
  if (shared_.manualIndexService)
    return shared_.manualIndexService->restoreActiveManualCommands(sessionGeneration, id, commands);
  if (std::shared_ptr<resolver::FastTrackResolver> fast = fastTrack(shared_.resolver))
    fast->RestoreManualProfile(id, commands);
  return true;
}

void ServiceProfiles::reconcileProfileForAuthTransition(uint64_t sessionGeneration) {
  if (shared_.fillerQualification) shared_.fillerQualification->beginOwnerTransition();
  // Before waiting for mu: commands of the old account stop even while another operation of
  // the service holds it.
  if (std::shared_ptr<engine::Pipeline> running = shared_.currentPublishedPipeline()) {
    running->InvalidateNaturalCommandAuthority();
  }
  std::lock_guard lk(shared_.mu);
  // Declared after the lock, so it runs before mu is released on every way out.
  struct ownerTransitionEnd {
    engineFillerQualification* harness;
    ~ownerTransitionEnd() {
      if (harness) harness->finishOwnerTransitionLocked();
    }
  } const transitionEnd{shared_.fillerQualification.get()};
  // The old account's streaming session and what the server told it are gone with it.
  if (auto http = std::dynamic_pointer_cast<gateway::HTTPClient>(gateway_.currentGatewayClient())) {
    http->CloseStreaming();
    gateway_.startStreamingMonitorLocked(http);
  }
  const std::string activeID = shared_.pipeline
                                   ? std::string(base::TrimUnicodeSpace(shared_.pipeline->GetState().ActiveProfileID))
                                   : std::string();
  if (!activeID.empty()) {
    if (std::optional<Profile> profile =
            shared_.profileService ? shared_.profileService->GetProfile(activeID) : std::nullopt) {
      if (restoreManualCommandsForAuthTransitionLocked(profile, sessionGeneration)) {
        // The configuration in force stays; only the account-scoped resolver data is reloaded.
        loadResolverProfileWithAuthorityLocked(profile);
        applyThinkingFillersForProfileLocked(*profile);
        queueResolvePolicyRefreshLocked(profile);
      } else {
        clearProfileFromPipelineLocked();  // a newer transition reconciles again
      }
      return;
    }
  }
  std::optional<Profile> stored = shared_.findProfileByIDOrActive("");
  clearProfileFromPipelineLocked();
  if (!stored) {
    restoreManualCommandsForAuthTransitionLocked(std::nullopt, sessionGeneration);
    return;
  }
  if (!restoreManualCommandsForAuthTransitionLocked(stored, sessionGeneration)) return;
  if (applyProfileToPipelineLocked(stored)) {
    clearProfileFromPipelineLocked();
    return;
  }
  startWatchersForProfileLocked(stored->ID);
}

}  // namespace ombrel::app
