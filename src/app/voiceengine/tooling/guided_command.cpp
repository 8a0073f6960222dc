// The guided first command is chosen afresh on every call, from the setup state, the account,
// the profile, its bindings, the pipeline's resolve policy, the cached starter commands and the
// pipeline's state; the first obstacle found names what to fix.
#include "app/voiceengine/tooling/guided_command.h"

#include <nlohmann/json.hpp>

#include "app/tooling/starter_cache.h"
#include "app/tooling/starter_profile.h"
#include "app/tooling/starter_request.h"
#include "app/voiceengine/voice_engine_service.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "bindings/binding_service.h"

namespace ombrel::app {
namespace {


// Never changes: a new label would forget every dismissal made before it.
constexpr std::string_view kDismissalLabel = "ombrel-first-command-guide-dismissal-v2";

GuidedCommand recovery(const char* target) {
  GuidedCommand g;
  g.RecoveryTarget = target;
  return g;
}

}  // namespace

nlohmann::json GuidedCommandJson(const GuidedCommand& g) {
  return {{"id", g.ID},
          {"displayPhrase", g.DisplayPhrase},
          {"actionId", g.ActionID},
          {"recoveryTarget", g.RecoveryTarget},
          {"eligible", g.Eligible},
          {"dismissalKey", g.DismissalKey}};
}

std::string guidedCommandDismissalKey(const std::string& profileID, const std::string& entryID,
                                      const std::string& userID) {
  const std::string user(base::TrimUnicodeSpace(userID));
  if (user.empty() || base::TrimUnicodeSpace(profileID).empty() || base::TrimUnicodeSpace(entryID).empty()) return {};
  std::string bytes(kDismissalLabel);
  for (const std::string* part : {&user, &profileID, &entryID}) {
    bytes.push_back('\0');
    bytes += *part;
  }
  return "v2-" + base::Sha256Hex(bytes);
}

std::string guidedCommandArmFailureReason(const std::string& text) {
  if (text == "action_mismatch" || text == "unknown_authority" || text == "binding_unavailable" ||
      text == "listener_unavailable") {
    return text;
  }
  return "unknown_authority";
}

GuidedCommand CommandTooling::getGuidedCommandLocked(const std::string& profileIDIn,
                                                     const std::shared_ptr<engine::Pipeline>& running) {
  if (!shared_.settingsService || shared_.settingsService->GetSetupState() != "configured") return {};
  if (!shared_.cacheAccount || shared_.cacheAccount->Session().state.Status != "authenticated")
    return recovery("sign_in");
  if (!shared_.profileService || !shared_.bindingSvc || !running) return recovery("profiles");
  const std::string profileID(base::TrimUnicodeSpace(profileIDIn));
  std::optional<Profile> profile = shared_.profileService->GetProfile(profileID);
  const engine::VoiceEngineState state = running->GetState();
  if (!profile || !profile->Active || base::TrimUnicodeSpace(state.ActiveProfileID) != profile->ID) {
    return recovery("profiles");
  }

  std::vector<engine::EffectiveAction> actions = shared_.bindingSvc->GetScopedEffectiveActions(profile->ID);
  std::vector<engine::EffectiveAction> bound;
  for (const engine::EffectiveAction& a : actions) {
    if (a.Binding && !a.Binding->Composite) bound.push_back(a);
  }
  const StarterProfile starter = StarterProfileFromRecord(*profile);
  base::Result<starterAPIRequest> request = buildStarterAPIRequest(&starter, bound, shared_.selectedSpeechLocale(),
                                                                   engineStart_.selectedResponseLocale(profile));
  if (!request) return recovery("bindings");

  const gateway::ResolvePolicySnapshot policy = running->CurrentResolvePolicySnapshot();
  if (!starterPolicyMatchesRequest(policy, *request)) return recovery("generate");
  request->InputContextID = policy.InputContextID;
  request->InputPolicyID = policy.InputPolicyID;
  request->OutputPolicyID = policy.OutputPolicyID;

  base::Result<cacheOperationAuthority> authority =
      captureCacheOperationAuthority(shared_.cacheAccount.get(), profile->ID);
  if (!authority || !authority->stillCurrent(shared_.cacheAccount.get())) return recovery("sign_in");
  base::Result<resolver::CacheFile> file =
      NewStarterCacheAccess(engineStart_.builtFastTrackResolver(), engineStart_.builtCacheStore())
          ->Read(authority->scope);
  if (!file || !file->StarterGeneration) return recovery("generate");

  const resolver::StarterGenerationState& g = *file->StarterGeneration;
  const base::Time now = base::Time::FromTimePoint(base::SystemClock().WallNow());
  const bool fits = g.ProfileID == profile->ID && !g.GuideEntryID.empty() &&
                    g.SemanticGameFingerprint == request->SemanticGameFingerprint &&
                    g.ActionSchemaFingerprint == request->ActionSchemaFingerprint &&
                    g.BindingScopeFingerprint == request->BindingScopeFingerprint &&
                    g.GenerationVersion == "starter-generation-v2" && g.PromptVersion == "starter-prompt-v3" &&
                    g.InputPolicyID == request->InputPolicyID && g.OutputPolicyID == request->OutputPolicyID &&
                    starterProducerAllowed(g.ProducerPolicyID, policy.ProducerPolicyIDs) && !g.ExpiresAt.IsZero() &&
                    g.ExpiresAt.Sub(now) > std::chrono::nanoseconds(0);
  if (!fits) return recovery("generate");

  const resolver::CacheEntry* entry = nullptr;
  for (const resolver::CacheEntry& e : file->Entries) {
    if (e.EntryID == g.GuideEntryID && e.ProducerPolicyID == g.ProducerPolicyID &&
        starterEntryMatchesRequest(profile->ID, now, e, *request)) {
      entry = &e;
      break;
    }
  }
  bool actionBound = false;
  if (entry) {
    for (const engine::EffectiveAction& a : actions) {
      if (a.Binding && a.ID == entry->Action && starterActionType(a) == entry->ActionType) {
        actionBound = true;
        break;
      }
    }
  }
  if (!actionBound) return recovery("generate");
  if (state.State != engine::EngineState::kListening) return recovery("voice");
  if (running->ValidateGuidedCommand(entry->EntryID.str(), entry->Phrase.str(), entry->Action.str())) return recovery("bindings");

  GuidedCommand out;
  out.ID = entry->EntryID;
  out.DisplayPhrase = entry->Phrase;
  out.ActionID = entry->Action;
  out.Eligible = true;
  out.DismissalKey = guidedCommandDismissalKey(profile->ID, entry->EntryID.str(), authority->accountID);
  return out;
}

GuidedCommand VoiceEngineService::GetGuidedCommand(const std::string& profileID) {
  std::lock_guard lk(mu);
  return tooling_.getGuidedCommandLocked(profileID, pipeline);
}

base::Error VoiceEngineService::ArmGuidedCommand(const std::string& idIn) {
  auto failed = [this](const std::string& reason) {
    emitEvent("ombrel:guided-command", {{"stage", "failed"}, {"recoveryReason", reason}});
  };
  std::string reason;
  base::Error err;
  {
    std::lock_guard lk(mu);
    if (!pipeline) {
      reason = "listener_unavailable";
      err = base::Error::New(reason);
    } else {
      const GuidedCommand g = tooling_.getGuidedCommandLocked(pipeline->GetState().ActiveProfileID, pipeline);
      if (!g.Eligible || g.ID != base::TrimUnicodeSpace(idIn)) {
        reason = "unknown_authority";
        err = base::Error::New(reason);
      } else if ((err = pipeline->ArmGuidedCommand(g.ID, g.DisplayPhrase, g.ActionID))) {
        reason = guidedCommandArmFailureReason(err.Message());
      }
    }
  }
  if (err) failed(reason);
  return err;
}

}  // namespace ombrel::app
