// Resolve authority and resolve-policy fencing: the record every command pins at its start,
// the checks that it still describes the pipeline, and the guarded mutations through which
// every effect of a command runs.
//
// Lock order: lifecycleMutationMu (read), the gate's account lock, profileTransitionMu (read),
// resolvePolicyPublicationMu, mu. A guarded operation runs under the first four, never under mu.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/formats/json_encoder.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/request_context.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
namespace {


bool sameLookup(const std::optional<gateway::ResolveLookupCapability>& a,
                const std::optional<gateway::ResolveLookupCapability>& b) {
  if (!a || !b) return !a && !b;
  return a->Version == b->Version && a->Revision == b->Revision && a->Enabled == b->Enabled;
}

// Equal apart from the version and the refresh interval, which do not change what a command
// was resolved under.
bool samePolicy(const gateway::ResolvePolicySnapshot& a, const gateway::ResolvePolicySnapshot& b) {
  return a.GameID == b.GameID && a.SpeechLocale == b.SpeechLocale &&
         a.ResponseLocale == b.ResponseLocale && a.InputContextID == b.InputContextID &&
         a.InputPolicyID == b.InputPolicyID && a.OutputPolicyID == b.OutputPolicyID &&
         sameLookup(a.LookupCapability, b.LookupCapability) &&
         a.ProducerPolicyIDs == b.ProducerPolicyIDs &&
         a.OutputProducerPolicyIDs == b.OutputProducerPolicyIDs;
}

bool leaseRevoked(const gatewayResolveAuthority& a) {
  return a.execution && !a.execution->allowed();
}

}  // namespace

void ResolutionStage::SetAccountIDProvider(std::function<std::string()> provider) {
  {
    std::unique_lock lk(locks_.mu);
    accountIDProvider = std::move(provider);
  }
  core_.invalidateNaturalCommandAuthority();
}

void ResolutionStage::SetSessionRevisionProvider(std::function<std::string()> provider) {
  {
    std::unique_lock lk(locks_.mu);
    sessionRevisionProvider = std::move(provider);
  }
  core_.invalidateNaturalCommandAuthority();
}

void ResolutionStage::SetAuthorityMutationGate(AuthorityMutationGate gate) {
  std::unique_lock lk(locks_.mu);
  authorityMutationGate = std::move(gate);
}

gatewayResolveAuthority ResolutionStage::captureGatewayResolveAuthorityWithToken(bool withToken) {
  gatewayResolveAuthority a;
  a.compositeCancellationGeneration = ctx_.compositeCancellationGeneration.load();
  std::function<std::string()> account, session;
  std::shared_ptr<gateway::Client> client;
  {
    std::shared_lock lk(locks_.mu);
    account = accountIDProvider;
    session = sessionRevisionProvider;
    client = components_.gateway;
    a.profileID = base::TrimmedUnicode(profile_.activeProfileID);
    a.bindingSetID = base::TrimmedUnicode(profile_.activeBindingSetID);
    a.profileName = base::TrimmedUnicode(profile_.activeProfileName);
    a.gameID = base::TrimmedUnicode(profile_.gameID);
    a.gameName = base::TrimmedUnicode(profile_.gameName);
    a.contentIdentity = profile_.gameContentIdentity;
    a.contentUnavailable = profile_.contentUnavailable;
    a.profileGeneration = profile_.profileGeneration;
    a.bindingGeneration = profile_.bindingGeneration;
    a.confirmationPolicyGeneration = profile_.confirmationPolicyGeneration;
    a.executionPolicyGeneration = profile_.executionPolicyGeneration;
    a.profileConfigurationGeneration = profile_.profileConfigurationTransitionGeneration;
    a.profileConfigurationTransitionActive = profile_.profileConfigurationTransitionActive;
    a.policyGeneration = resolvePolicyGeneration;
    a.inputContextID = resolvePolicy.InputContextID;
    a.inputPolicyID = resolvePolicy.InputPolicyID;
    a.outputPolicyID = resolvePolicy.OutputPolicyID;
  }
  a.accountScoped = static_cast<bool>(account);
  a.sessionScoped = static_cast<bool>(session);
  if (account) a.accountID = base::TrimmedUnicode(account());
  if (session) a.sessionRevision = base::TrimmedUnicode(session());
  if (withToken) {
    if (std::optional<std::string> token = RequestAccessTokenOf(client)) {
      a.accessToken = base::TrimmedUnicode(*token);
      a.tokenPinned = true;
    }
  }
  return a;
}

bool ResolutionStage::gatewayResolveAuthorityUnchanged(const gatewayResolveAuthority& a) {
  if (run_.stopped.load()) return false;
  const gatewayResolveAuthority now = captureGatewayResolveAuthorityWithToken(false);
  if (now.contentUnavailable) return false;
  if (a.compositeCancellationScoped &&
      a.compositeCancellationGeneration != now.compositeCancellationGeneration) {
    return false;
  }
  if (a.accountScoped && (!now.accountScoped || now.accountID != a.accountID)) return false;
  if (a.sessionScoped && (!now.sessionScoped || now.sessionRevision != a.sessionRevision)) {
    return false;
  }
  if (now.policyGeneration != a.policyGeneration || now.inputContextID != a.inputContextID ||
      now.inputPolicyID != a.inputPolicyID || now.contentIdentity != a.contentIdentity) {
    return false;
  }
  if (now.outputPolicyID != a.outputPolicyID) return false;
  if (a.profileScoped) {
    if (now.profileConfigurationTransitionActive ||
        now.profileConfigurationGeneration != a.profileConfigurationGeneration ||
        now.profileID != a.profileID || now.bindingSetID != a.bindingSetID ||
        now.profileGeneration != a.profileGeneration ||
        now.bindingGeneration != a.bindingGeneration ||
        now.confirmationPolicyGeneration != a.confirmationPolicyGeneration ||
        now.executionPolicyGeneration != a.executionPolicyGeneration) {
      return false;
    }
  }
  return true;
}

bool ResolutionStage::gatewayResolveAuthorityStillCurrent(const gatewayResolveAuthority& a) {
  if (run_.stopped.load()) return false;
  if (!a.localControl && ((a.accountScoped && a.accountID.empty()) ||
                          (a.sessionScoped && a.sessionRevision.empty()))) {
    return false;
  }
  return gatewayResolveAuthorityUnchanged(a);
}

bool ResolutionStage::gatewayResolveAuthoritiesStillCurrent(
    const std::vector<gatewayResolveAuthority>& list) {
  for (const auto& a : list) {
    if (leaseRevoked(a)) return false;
  }
  if (list.empty()) return true;
  return gatewayResolveAuthorityStillCurrent(list.front());
}

bool ResolutionStage::gatewayResolvePolicyAuthorityStillCurrent(const gatewayResolveAuthority& a) {
  std::shared_lock lk(locks_.mu);
  return resolvePolicyGeneration == a.policyGeneration &&
         resolvePolicy.InputContextID == a.inputContextID &&
         resolvePolicy.InputPolicyID == a.inputPolicyID &&
         resolvePolicy.OutputPolicyID == a.outputPolicyID;
}

bool ResolutionStage::gatewayResolveProfileAuthorityStillCurrent(const gatewayResolveAuthority& a) {
  if (!a.profileScoped) return true;
  std::shared_lock lk(locks_.mu);
  return base::TrimmedUnicode(profile_.activeProfileID) == a.profileID &&
         profile_.gameContentIdentity == a.contentIdentity && !profile_.contentUnavailable &&
         !profile_.profileConfigurationTransitionActive &&
         profile_.profileConfigurationTransitionGeneration == a.profileConfigurationGeneration &&
         base::TrimmedUnicode(profile_.activeBindingSetID) == a.bindingSetID &&
         profile_.profileGeneration == a.profileGeneration &&
         profile_.bindingGeneration == a.bindingGeneration &&
         profile_.confirmationPolicyGeneration == a.confirmationPolicyGeneration &&
         profile_.executionPolicyGeneration == a.executionPolicyGeneration;
}

bool ResolutionStage::mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                                const gatewayResolveAuthority& a) {
  if (!op) return false;
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load() || !gatewayResolveAuthorityStillCurrent(a)) return false;
  AuthorityMutationGate gate;
  {
    std::shared_lock lk(locks_.mu);
    gate = authorityMutationGate;
  }
  if (!gate) return !run_.stopped.load() && mutateForGatewayResolveProfileAuthority(op, a);
  const bool sessionScoped = a.localControl ? !a.sessionRevision.empty() : a.sessionScoped;
  bool ran = false;
  const bool gated = gate(a.sessionRevision, sessionScoped, [&] {
    if (a.localControl && !gatewayResolveAuthorityUnchanged(a)) return;
    if (run_.stopped.load()) return;
    ran = mutateForGatewayResolveProfileAuthority(op, a);
  });
  return gated && ran;
}

bool ResolutionStage::mutateForGatewayResolveProfileAuthority(const std::function<void()>& op,
                                                       const gatewayResolveAuthority& a) {
  std::shared_lock<std::shared_mutex> profile;
  if (a.profileScoped) profile = std::shared_lock(locks_.profileTransitionMu);
  std::lock_guard publication(resolvePolicyPublicationMu);
  if (!gatewayResolvePolicyAuthorityStillCurrent(a) ||
      !gatewayResolveProfileAuthorityStillCurrent(a)) {
    return false;
  }
  if (leaseRevoked(a)) return false;
  op();
  return true;
}

bool ResolutionStage::mutateForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                                  const std::function<void()>& op) {
  for (const auto& a : list) {
    if (leaseRevoked(a)) return false;
  }
  if (!list.empty()) return mutateForGatewayResolveAuthority(op, list.front());
  if (!op) return false;
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load()) return false;
  op();
  return true;
}

// Input is not a mutation under the fence: the fence is checked as the input begins, and the
// input runs with no pipeline lock held, so a driver call that never returns holds up nothing
// but its own command. Each of its steps passes the execution lease, which every stop and
// invalidation cancels.
bool ResolutionStage::actForGatewayResolveAuthorities(const std::vector<gatewayResolveAuthority>& list,
                                               const std::function<void()>& input) {
  if (!input || !mutateForGatewayResolveAuthorities(list, [] {})) return false;
  input();
  return true;
}

base::Context ResolutionStage::gatewayResolveRequestContext(
    const base::Context& ctx, const std::shared_ptr<gateway::Client>& client) {
  if (std::optional<std::string> token = RequestAccessTokenOf(client)) {
    return gateway::WithRequestAccessToken(ctx, base::TrimUnicodeSpace(*token));
  }
  return ctx;
}

base::Context ResolutionStage::gatewayResolveRequestContextForAuthority(
    const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
    const gatewayResolveAuthority& a) {
  if (a.tokenPinned) return gateway::WithRequestAccessToken(ctx, a.accessToken);
  return gatewayResolveRequestContext(ctx, client);
}

bool ResolutionStage::SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot) {
  if (!gateway::ValidResolvePolicySnapshot(snapshot)) return false;
  const gateway::ResolvePolicySnapshot next = snapshot;  // its own lookup capability copy
  {
    std::lock_guard publication(resolvePolicyPublicationMu);
    std::shared_ptr<Resolver> r;
    {
      std::unique_lock lk(locks_.mu);
      if (samePolicy(resolvePolicy, next)) {
        resolvePolicy = next;  // a new version or refresh interval changes no fence
        return true;
      }
      r = components_.resolver;
    }
    TrySetResolvePolicy(r, next.InputPolicyID, next.OutputPolicyID, next.ProducerPolicyIDs,
                        next.OutputProducerPolicyIDs);
    {
      std::unique_lock lk(locks_.mu);
      resolvePolicy = next;
      ++resolvePolicyGeneration;
    }
    ctx_.compositeCancellationGeneration.fetch_add(1);
  }
  // Work fenced by the old policy already fails its check; cancelling it takes the pipeline's
  // outer locks, so it runs once the publication lock is released.
  cancelPendingGatewayResolveWork();
  return true;
}

void ResolutionStage::ClearResolvePolicy() {
  {
    std::lock_guard publication(resolvePolicyPublicationMu);
    std::shared_ptr<Resolver> r;
    {
      std::shared_lock lk(locks_.mu);
      r = components_.resolver;
    }
    TrySetResolvePolicy(r, "", "", {}, {});
    {
      std::unique_lock lk(locks_.mu);
      resolvePolicy = gateway::ResolvePolicySnapshot{};
      ++resolvePolicyGeneration;
    }
    ctx_.compositeCancellationGeneration.fetch_add(1);
  }
  cancelPendingGatewayResolveWork();
}

gateway::ResolvePolicySnapshot ResolutionStage::CurrentResolvePolicySnapshot() {
  std::shared_lock lk(locks_.mu);
  return resolvePolicy;
}

bool ResolutionStage::WithCurrentInputAuthority(const std::string& inputContextID,
                                                const std::string& inputPolicyID,
                                                const std::function<void()>& op) {
  const std::string wantContext = base::TrimmedUnicode(inputContextID);
  const std::string wantPolicy = base::TrimmedUnicode(inputPolicyID);
  if (!op || wantContext.empty() || wantPolicy.empty()) return false;
  std::lock_guard publication(resolvePolicyPublicationMu);
  {
    std::shared_lock lk(locks_.mu);
    const std::string context = base::TrimmedUnicode(resolvePolicy.InputContextID);
    const std::string policy = base::TrimmedUnicode(resolvePolicy.InputPolicyID);
    if (context.empty() || policy.empty() || context != wantContext || policy != wantPolicy) {
      return false;
    }
  }
  op();
  return true;
}

std::string ResolutionStage::outputVariantContextIDLocked(const std::string& accountID) const {
  base::JsonWriter w;
  w.BeginArray();
  for (const std::string& part :
       {accountID, profile_.activeProfileID, profile_.gameID, profile_.activeProfileName, profile_.personalityID,
        profile_.personalityPrompt, profile_.addressMeAs,
        std::string(profile_.allowLongerResponses ? "true" : "false"),
        speechlang::Locale(profile_.responseLocale)}) {
    w.String(part);
  }
  w.EndArray();
  auto bytes = w.Finish();
  if (!bytes) return "";
  const std::string text = base::TrimmedUnicode(*bytes);
  return text.empty() ? "" : base::Sha256Hex(text);
}

std::pair<std::string, ResolutionStage::OutputVariantGuard>
ResolutionStage::CaptureOutputVariantAuthority(const std::string& profileID,
                                               const gateway::TTSVariantsRequest& request) {
  gatewayResolveAuthority a = captureGatewayResolveAuthorityWithToken(false);
  a.profileScoped = true;
  std::string contextID;
  mutateForGatewayResolveAuthority(
      [&] {
        std::shared_lock lk(locks_.mu);
        if (base::TrimmedUnicode(profile_.activeProfileID) != base::TrimmedUnicode(profileID) ||
            profile_.gameID != request.GameID || profile_.personalityID != request.PersonalityID ||
            profile_.personalityPrompt != request.PersonalityPrompt ||
            profile_.allowLongerResponses != request.AllowLongerResponses ||
            speechlang::Locale(profile_.responseLocale) != speechlang::Locale(request.ResponseLocale) ||
            resolvePolicy.OutputPolicyID.empty() ||
            resolvePolicy.OutputPolicyID != request.OutputPolicyID) {
          return;
        }
        contextID = outputVariantContextIDLocked(a.accountID);
      },
      a);
  if (contextID.empty()) return {"", nullptr};
  OutputVariantGuard guard = [this, a, contextID](const std::string& outputPolicyID,
                                                 const std::string& producerPolicyID,
                                                 const std::function<void()>& op) {
    if (!op) return false;
    bool ran = false;
    mutateForGatewayResolveAuthority(
        [&] {
          {
            std::shared_lock lk(locks_.mu);
            if (outputVariantContextIDLocked(a.accountID) != contextID ||
                resolvePolicy.OutputPolicyID != outputPolicyID ||
                !producerAllowed(producerPolicyID, resolvePolicy.OutputProducerPolicyIDs)) {
              return;
            }
          }
          op();
          ran = true;
        },
        a);
    return ran;
  };
  return {contextID, guard};
}

bool ResolutionStage::hasKnownBindingAction(const std::string& actionID) {
  const std::string id = base::TrimmedUnicode(actionID);
  if (id.empty()) return false;
  std::shared_lock lk(locks_.mu);
  return profile_.bindings.contains(id);
}

ResolutionStage::compositePreflight ResolutionStage::preflightCompositeActions(
    const std::vector<std::string>& actions, std::optional<int64_t> delayMs) {
  if (actions.size() != 2) return {};
  std::string first = base::TrimmedUnicode(actions[0]), second = base::TrimmedUnicode(actions[1]);
  if (first.empty() || second.empty() || first == second) return {};
  const int64_t delay = delayMs.value_or(300);
  if (delay < 0 || delay > 10000) return {};
  std::shared_lock lk(locks_.mu);
  for (const std::string& id : {first, second}) {
    if (!profile_.bindings.contains(id)) return {};
    auto def = profile_.bindingDefs.find(id);
    if (def == profile_.bindingDefs.end() || def->second.Composite) return {};
  }
  return {std::chrono::milliseconds(delay), true, std::move(first), std::move(second)};
}

bool ResolutionStage::actionableBoundGatewayResponse(const gateway::AIResponse* r) {
  if (!r) return false;
  if (r->Type == "single_action") {
    auto cmd = parseCommands<gateway::SingleActionCommand>(r->Commands);
    if (!cmd || !hasKnownBindingAction(cmd->ActionID)) return false;
    std::optional<CompositeDefinition> composite;
    {
      std::shared_lock lk(locks_.mu);
      auto def = profile_.bindingDefs.find(base::TrimmedUnicode(cmd->ActionID));
      if (def != profile_.bindingDefs.end()) composite = def->second.Composite;
    }
    if (composite) return preflightCompositeActions(composite->Actions, composite->InterActionDelayMs).executable;
    return true;
  }
  if (r->Type == "composite_action") {
    auto cmd = parseCommands<gateway::CompositeActionCommand>(r->Commands);
    return cmd && preflightCompositeActions(cmd->Actions, cmd->InterActionDelayMs);
  }
  if (r->Type == "multi_action") {
    auto cmd = parseCommands<gateway::MultiActionCommand>(r->Commands);
    if (!cmd) return false;
    {
      std::shared_lock lk(locks_.mu);
      if (!profile_.aiSequencesEnabled) return false;
    }
    int commands = 0;
    for (const auto& step : cmd->Sequence) {
      if (step.Type != "command") continue;
      if (!hasKnownBindingAction(step.CommandName)) return false;
      ++commands;
    }
    return commands > 0;
  }
  return false;
}

}  // namespace ombrel::engine
