// Resolve authority and resolve-policy fencing: the record every command pins at its start,
// the checks that it still describes the pipeline, and the guarded mutations through which
// every effect of a command runs.
//
// Lock order: lifecycleMutationMu (read), the gate's account lock, profileTransitionMu (read),
// resolvePolicyPublicationMu, mu. A guarded operation runs under the first four, never under mu.
#include <mutex>
#include <shared_mutex>

#include "base/json_encoder.h"
#include "base/sha256.h"
#include "base/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/request_context.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/pipeline.h"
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

void Pipeline::SetAccountIDProvider(std::function<std::string()> provider) {
  {
    std::unique_lock lk(mu);
    resolution_.accountIDProvider = std::move(provider);
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetSessionRevisionProvider(std::function<std::string()> provider) {
  {
    std::unique_lock lk(mu);
    resolution_.sessionRevisionProvider = std::move(provider);
  }
  invalidateNaturalCommandAuthority();
}

void Pipeline::SetAuthorityMutationGate(AuthorityMutationGate gate) {
  std::unique_lock lk(mu);
  resolution_.authorityMutationGate = std::move(gate);
}

gatewayResolveAuthority ResolutionStage::captureGatewayResolveAuthorityWithToken(bool withToken) {
  gatewayResolveAuthority a;
  a.compositeCancellationGeneration = p_.compositeCancellationGeneration.load();
  std::function<std::string()> account, session;
  std::shared_ptr<gateway::Client> client;
  {
    std::shared_lock lk(p_.mu);
    account = accountIDProvider;
    session = sessionRevisionProvider;
    client = p_.gateway;
    a.profileID = pipelineTrim(p_.activeProfileID);
    a.bindingSetID = pipelineTrim(p_.activeBindingSetID);
    a.profileName = pipelineTrim(p_.activeProfileName);
    a.gameID = pipelineTrim(p_.gameID);
    a.gameName = pipelineTrim(p_.gameName);
    a.contentIdentity = p_.gameContentIdentity;
    a.contentUnavailable = p_.contentUnavailable;
    a.profileGeneration = p_.profileGeneration;
    a.bindingGeneration = p_.bindingGeneration;
    a.confirmationPolicyGeneration = p_.confirmationPolicyGeneration;
    a.executionPolicyGeneration = p_.executionPolicyGeneration;
    a.profileConfigurationGeneration = p_.profileConfigurationTransitionGeneration;
    a.profileConfigurationTransitionActive = p_.profileConfigurationTransitionActive;
    a.policyGeneration = resolvePolicyGeneration;
    a.inputContextID = resolvePolicy.InputContextID;
    a.inputPolicyID = resolvePolicy.InputPolicyID;
    a.outputPolicyID = resolvePolicy.OutputPolicyID;
  }
  a.accountScoped = static_cast<bool>(account);
  a.sessionScoped = static_cast<bool>(session);
  if (account) a.accountID = pipelineTrim(account());
  if (session) a.sessionRevision = pipelineTrim(session());
  if (withToken) {
    if (std::optional<std::string> token = RequestAccessTokenOf(client)) {
      a.accessToken = pipelineTrim(*token);
      a.tokenPinned = true;
    }
  }
  return a;
}

bool ResolutionStage::gatewayResolveAuthorityUnchanged(const gatewayResolveAuthority& a) {
  if (p_.stopped.load()) return false;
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
  if (p_.stopped.load()) return false;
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
  std::shared_lock lk(p_.mu);
  return resolvePolicyGeneration == a.policyGeneration &&
         resolvePolicy.InputContextID == a.inputContextID &&
         resolvePolicy.InputPolicyID == a.inputPolicyID &&
         resolvePolicy.OutputPolicyID == a.outputPolicyID;
}

bool ResolutionStage::gatewayResolveProfileAuthorityStillCurrent(const gatewayResolveAuthority& a) {
  if (!a.profileScoped) return true;
  std::shared_lock lk(p_.mu);
  return pipelineTrim(p_.activeProfileID) == a.profileID && p_.gameContentIdentity == a.contentIdentity &&
         !p_.contentUnavailable && !p_.profileConfigurationTransitionActive &&
         p_.profileConfigurationTransitionGeneration == a.profileConfigurationGeneration &&
         pipelineTrim(p_.activeBindingSetID) == a.bindingSetID &&
         p_.profileGeneration == a.profileGeneration && p_.bindingGeneration == a.bindingGeneration &&
         p_.confirmationPolicyGeneration == a.confirmationPolicyGeneration &&
         p_.executionPolicyGeneration == a.executionPolicyGeneration;
}

bool ResolutionStage::mutateForGatewayResolveAuthority(const std::function<void()>& op,
                                                const gatewayResolveAuthority& a) {
  if (!op) return false;
  std::shared_lock life(p_.lifecycleMutationMu);
  if (p_.stopped.load() || !gatewayResolveAuthorityStillCurrent(a)) return false;
  AuthorityMutationGate gate;
  {
    std::shared_lock lk(p_.mu);
    gate = authorityMutationGate;
  }
  if (!gate) return !p_.stopped.load() && mutateForGatewayResolveProfileAuthority(op, a);
  const bool sessionScoped = a.localControl ? !a.sessionRevision.empty() : a.sessionScoped;
  bool ran = false;
  const bool gated = gate(a.sessionRevision, sessionScoped, [&] {
    if (a.localControl && !gatewayResolveAuthorityUnchanged(a)) return;
    if (p_.stopped.load()) return;
    ran = mutateForGatewayResolveProfileAuthority(op, a);
  });
  return gated && ran;
}

bool ResolutionStage::mutateForGatewayResolveProfileAuthority(const std::function<void()>& op,
                                                       const gatewayResolveAuthority& a) {
  std::shared_lock<std::shared_mutex> profile;
  if (a.profileScoped) profile = std::shared_lock(p_.profileTransitionMu);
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
  std::shared_lock life(p_.lifecycleMutationMu);
  if (p_.stopped.load()) return false;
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

bool Pipeline::SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot) {
  if (!gateway::ValidResolvePolicySnapshot(snapshot)) return false;
  const gateway::ResolvePolicySnapshot next = snapshot;  // its own lookup capability copy
  {
    std::lock_guard publication(resolution_.resolvePolicyPublicationMu);
    std::shared_ptr<Resolver> r;
    {
      std::unique_lock lk(mu);
      if (samePolicy(resolution_.resolvePolicy, next)) {
        resolution_.resolvePolicy = next;  // a new version or refresh interval changes no fence
        return true;
      }
      r = resolver;
    }
    TrySetResolvePolicy(r, next.InputPolicyID, next.OutputPolicyID, next.ProducerPolicyIDs,
                        next.OutputProducerPolicyIDs);
    {
      std::unique_lock lk(mu);
      resolution_.resolvePolicy = next;
      ++resolution_.resolvePolicyGeneration;
    }
    compositeCancellationGeneration.fetch_add(1);
  }
  // Work fenced by the old policy already fails its check; cancelling it takes the pipeline's
  // outer locks, so it runs once the publication lock is released.
  cancelPendingGatewayResolveWork();
  return true;
}

void Pipeline::ClearResolvePolicy() {
  {
    std::lock_guard publication(resolution_.resolvePolicyPublicationMu);
    std::shared_ptr<Resolver> r;
    {
      std::shared_lock lk(mu);
      r = resolver;
    }
    TrySetResolvePolicy(r, "", "", {}, {});
    {
      std::unique_lock lk(mu);
      resolution_.resolvePolicy = gateway::ResolvePolicySnapshot{};
      ++resolution_.resolvePolicyGeneration;
    }
    compositeCancellationGeneration.fetch_add(1);
  }
  cancelPendingGatewayResolveWork();
}

gateway::ResolvePolicySnapshot Pipeline::CurrentResolvePolicySnapshot() {
  std::shared_lock lk(mu);
  return resolution_.resolvePolicy;
}

bool Pipeline::WithCurrentInputAuthority(const std::string& inputContextID,
                                         const std::string& inputPolicyID,
                                         const std::function<void()>& op) {
  const std::string wantContext = pipelineTrim(inputContextID);
  const std::string wantPolicy = pipelineTrim(inputPolicyID);
  if (!op || wantContext.empty() || wantPolicy.empty()) return false;
  std::lock_guard publication(resolution_.resolvePolicyPublicationMu);
  {
    std::shared_lock lk(mu);
    const std::string context = pipelineTrim(resolution_.resolvePolicy.InputContextID);
    const std::string policy = pipelineTrim(resolution_.resolvePolicy.InputPolicyID);
    if (context.empty() || policy.empty() || context != wantContext || policy != wantPolicy) {
      return false;
    }
  }
  op();
  return true;
}

gateway::ResolvePolicyRequest Pipeline::CurrentResolveContentContext() {
  std::shared_lock lk(mu);
  gateway::ResolvePolicyRequest req;
  req.GameID = gameID;
  req.SpeechLocale = speechLocale;
  if (gameContent) {
    req.GameContent = gateway::CloneContent(gameContent);
    req.Bindings = buildResolverRequestSnapshot(bindings, alwaysConfirmActions).bindings;
  }
  return req;
}

std::string ResolutionStage::outputVariantContextIDLocked(const std::string& accountID) const {
  base::JsonWriter w;
  w.BeginArray();
  for (const std::string& part :
       {accountID, p_.activeProfileID, p_.gameID, p_.activeProfileName, p_.personalityID, p_.personalityPrompt,
        p_.addressMeAs, std::string(p_.allowLongerResponses ? "true" : "false"),
        speechlang::Locale(p_.responseLocale)}) {
    w.String(part);
  }
  w.EndArray();
  auto bytes = w.Finish();
  if (!bytes) return "";
  const std::string text = pipelineTrim(*bytes);
  return text.empty() ? "" : base::Sha256Hex(text);
}

std::pair<std::string, Pipeline::OutputVariantGuard> Pipeline::CaptureOutputVariantAuthority(
    const std::string& profileID, const gateway::TTSVariantsRequest& request) {
  gatewayResolveAuthority a = resolution_.captureGatewayResolveAuthorityWithToken(false);
  a.profileScoped = true;
  std::string contextID;
  resolution_.mutateForGatewayResolveAuthority(
      [&] {
        std::shared_lock lk(mu);
        if (pipelineTrim(activeProfileID) != pipelineTrim(profileID) ||
            gameID != request.GameID || personalityID != request.PersonalityID ||
            personalityPrompt != request.PersonalityPrompt ||
            allowLongerResponses != request.AllowLongerResponses ||
            speechlang::Locale(responseLocale) != speechlang::Locale(request.ResponseLocale) ||
            resolution_.resolvePolicy.OutputPolicyID.empty() ||
            resolution_.resolvePolicy.OutputPolicyID != request.OutputPolicyID) {
          return;
        }
        contextID = resolution_.outputVariantContextIDLocked(a.accountID);
      },
      a);
  if (contextID.empty()) return {"", nullptr};
  OutputVariantGuard guard = [this, a, contextID](const std::string& outputPolicyID,
                                                 const std::string& producerPolicyID,
                                                 const std::function<void()>& op) {
    if (!op) return false;
    bool ran = false;
    resolution_.mutateForGatewayResolveAuthority(
        [&] {
          {
            std::shared_lock lk(mu);
            if (resolution_.outputVariantContextIDLocked(a.accountID) != contextID ||
                resolution_.resolvePolicy.OutputPolicyID != outputPolicyID ||
                !producerAllowed(producerPolicyID, resolution_.resolvePolicy.OutputProducerPolicyIDs)) {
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
  const std::string id = pipelineTrim(actionID);
  if (id.empty()) return false;
  std::shared_lock lk(p_.mu);
  return p_.bindings.contains(id);
}

ResolutionStage::compositePreflight ResolutionStage::preflightCompositeActions(
    const std::vector<std::string>& actions, std::optional<int64_t> delayMs) {
  if (actions.size() != 2) return {};
  std::string first = pipelineTrim(actions[0]), second = pipelineTrim(actions[1]);
  if (first.empty() || second.empty() || first == second) return {};
  const int64_t delay = delayMs.value_or(300);
  if (delay < 0 || delay > 10000) return {};
  std::shared_lock lk(p_.mu);
  for (const std::string& id : {first, second}) {
    if (!p_.bindings.contains(id)) return {};
    auto def = p_.bindingDefs.find(id);
    if (def == p_.bindingDefs.end() || def->second.Composite) return {};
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
      std::shared_lock lk(p_.mu);
      auto def = p_.bindingDefs.find(pipelineTrim(cmd->ActionID));
      if (def != p_.bindingDefs.end()) composite = def->second.Composite;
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
      std::shared_lock lk(p_.mu);
      if (!p_.aiSequencesEnabled) return false;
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
