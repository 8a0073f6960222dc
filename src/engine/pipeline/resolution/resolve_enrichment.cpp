// Resolve enrichment: the rules and spoken-text seed the gateway produces after its answer,
// fetched in the background and applied only while the command's account, profile, game,
// personality, locales, bindings and policies are still the current ones.
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/request_context.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

constexpr auto kEnrichmentLimit = std::chrono::seconds(20);
constexpr auto kAuthorityWatchTick = std::chrono::milliseconds(25);

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

std::string promptHash(std::string_view prompt) {
  const std::string p = base::TrimmedUnicode(prompt);
  return p.empty() ? "" : base::Sha256Hex(p);
}

}  // namespace

void ResolutionStage::emitEnrichmentTelemetry(const std::string& event, TelemetryMetadata fields) {
  fields["feature"] = "resolve_enrichment";
  core_.telemetryEmit(event, fields);
}

void ResolutionStage::queueResolveEnrichmentFromGatewayResponseForAuthority(
    const gateway::AIResponse& r, const gateway::ResolveRequest& q,
    const ttsVariantRequestContext& speech, const gatewayResolveAuthority& a) {
  if (!r.LearningAllowed || r.Type == "noop" || blank(r.EnrichmentToken) || blank(r.RequestID)) {
    return;
  }
  auto skip = [&](const std::string& reason) {
    emitEnrichmentTelemetry("Resolve Enrichment Skipped", {{"reason", reason}});
  };
  if (!canUseGateway()) return skip("gateway_not_allowed");
  if ((a.accountScoped && a.accountID.empty()) || (a.sessionScoped && a.sessionRevision.empty()) ||
      !gatewayResolveAuthorityStillCurrent(a)) {
    return skip("authority_drift");
  }
  std::shared_ptr<gateway::Client> client;
  {
    std::shared_lock lk(locks_.mu);
    client = components_.gateway;
  }
  if (!ResolveEnrichmentGatewayOf(client)) return skip("offline");
  // The enrichment outlives its command but not the pipeline: stopping cancels the call.
  base::Context parent = gatewayResolveRequestContextForAuthority(run_.stopCh.ctx, client, a);
  if (!gatewayResolveAuthorityStillCurrent(a)) return skip("authority_drift");

  gateway::ResolveEnrichmentRequest req;
  req.RequestID = r.RequestID;
  req.EnrichmentToken = r.EnrichmentToken;
  req.SpeechLocale = q.SpeechLocale;
  req.ResponseLocale = q.ResponseLocale;
  req.InputContextID = q.InputContextID;
  req.InputPolicyID = speech.inputPolicyID;
  req.OutputPolicyID = speech.outputPolicyID;
  req.GameContent = q.GameContent;
  req.ClientContext.ProfileID = q.ProfileID;
  req.ClientContext.BindingHash = speech.bindingHash;
  req.ClientContext.PersonalityPromptHash = promptHash(speech.personalityPrompt);
  req.ClientContext.TTSProvider = speech.provider;
  req.ClientContext.InputContextID = q.InputContextID;
  req.ClientContext.InputPolicyID = speech.inputPolicyID;
  req.ClientContext.OutputPolicyID = speech.outputPolicyID;
  // Only what the speech-variant step needs of the answer travels with the task.
  gateway::AIResponse seed;
  seed.LearningAllowed = r.LearningAllowed;
  seed.TTSText = r.TTSText;
  seed.TTSVariants = r.TTSVariants;
  emitEnrichmentTelemetry("Resolve Enrichment Queued", {{"request_id", r.RequestID}});
  run_.tasks.Go([this, parent, req = std::move(req), seed = std::move(seed), profile = q.ProfileID,
                 speech, a] { runResolveEnrichment(parent, req, seed, profile, speech, a); });
}

void ResolutionStage::runResolveEnrichment(base::Context parent, gateway::ResolveEnrichmentRequest req,
                                    gateway::AIResponse seedSource, std::string profileID,
                                    ttsVariantRequestContext speech, gatewayResolveAuthority a) {
  auto skip = [&](const std::string& reason) {
    emitEnrichmentTelemetry("Resolve Enrichment Skipped", {{"reason", reason}});
  };
  base::CancelableContext call = newGatewayEnrichmentContext(kEnrichmentLimit, parent, a);
  base::ScopedCancel release(call.cancel);
  if (!gatewayResolveAuthorityStillCurrent(a)) return skip("authority_drift");
  std::shared_ptr<gateway::Client> client;
  {
    std::shared_lock lk(locks_.mu);
    client = components_.gateway;
  }
  auto enricher = ResolveEnrichmentGatewayOf(client);
  if (!enricher) return skip("offline");
  auto answer = enricher->ResolveEnrichment(call.ctx, req);
  if (!answer) {
    if (gatewayResolveAuthorityStillCurrent(a)) {
      emitEnrichmentTelemetry("Resolve Enrichment Failed", {{"reason", answer.error().Message()}});
    } else {
      skip("authority_drift");
    }
    return;
  }
  const gateway::ResolveEnrichmentResponse& e = *answer;
  if (e.Status != "completed") return skip(blank(e.Reason) ? "empty_response" : e.Reason);
  const gateway::ResolvePolicySnapshot policy = CurrentResolvePolicySnapshot();
  if (e.InputPolicyID != speech.inputPolicyID || e.OutputPolicyID != speech.outputPolicyID ||
      !producerAllowed(e.ProducerPolicyID, policy.ProducerPolicyIDs)) {
    return skip("policy_drift");
  }
  if (!gatewayResolveAuthorityStillCurrent(a)) return skip("authority_drift");
  if (!applyResolveEnrichmentResponse(profileID, &e, seedSource.LearningAllowed, speech, a)) return;
  if (e.TTSSeed && gatewayResolveAuthorityStillCurrent(a)) {
    auto h = currentCommandHandoffs();
    if (h->queueTTSVariantEnrichment) {
      gateway::AIResponse variants = seedSource;
      variants.TTSSeed = e.TTSSeed;
      h->queueTTSVariantEnrichment(variants, speech, a);
    }
  }
  if (gatewayResolveAuthorityStillCurrent(a)) {
    emitEnrichmentTelemetry("Resolve Enrichment Succeeded", {{"request_id", e.RequestID}});
  } else {
    skip("authority_drift");
  }
}

bool ResolutionStage::applyResolveEnrichmentResponse(const std::string& profileID,
                                              const gateway::ResolveEnrichmentResponse* e,
                                              bool learningAllowed,
                                              const ttsVariantRequestContext& speech,
                                              const gatewayResolveAuthority& a) {
  if (!e || !learningAllowed || !e->LearningAllowed) return false;
  auto skip = [&](const std::string& reason) {
    emitEnrichmentTelemetry("Resolve Enrichment Skipped", {{"reason", reason}});
    return false;
  };
  if (!gatewayResolveAuthorityStillCurrent(a)) return skip("authority_drift");
  if (!resolveEnrichmentContextStillCurrent(profileID, speech)) return skip("context_drift");
  bool hasStore;
  {
    std::shared_lock lk(locks_.mu);
    hasStore = components_.ruleStore != nullptr;
  }
  // The enrichment's own new rule is saved as the gateway produced it, without the safe-rule
  // check of an immediate answer.
  if (e->NewRule && hasStore) {
    gateway::NewRule rule =
        gatewayLearnRuleWithGenericText(e->TTSSeed ? &*e->TTSSeed : nullptr, *e->NewRule);
    if (!saveLearnedRuleUnderAuthority("save enriched learned rule", profileID, std::move(rule),
                                       speech, a)) {
      return skip("authority_drift");
    }
  }
  if (e->InverseRule && hasStore && safeInverseLearnRule(&*e->InverseRule)) {
    gateway::NewRule rule = gatewayLearnRuleWithGenericText(nullptr, *e->InverseRule);
    if (!saveLearnedRuleUnderAuthority("save enriched inverse learned rule", profileID,
                                       std::move(rule), speech, a)) {
      return skip("authority_drift");
    }
  }
  return true;
}

base::CancelableContext ResolutionStage::newGatewayEnrichmentContext(std::chrono::nanoseconds limit,
                                                              const base::Context& parent,
                                                              const gatewayResolveAuthority& a) {
  base::CancelableContext cancellable = base::WithCancel(parent);
  base::CancelableContext limited = base::WithTimeout(cancellable.ctx, limit);
  if (gatewayResolveAuthorityStillCurrent(a)) {
    watchGatewayEnrichmentAuthority(limited.ctx, cancellable.cancel, a);
  } else {
    cancellable.cancel();
  }
  return {limited.ctx, [c1 = limited.cancel, c2 = cancellable.cancel] {
            c1();
            c2();
          }};
}

void ResolutionStage::watchGatewayEnrichmentAuthority(const base::Context& ctx, base::CancelFunc cancel,
                                               const gatewayResolveAuthority& a) {
  if (!a.sessionScoped) return;
  run_.tasks.Go([this, ctx, cancel, a] {
    base::Ticker ticker = ctx_.clock.NewTicker(kAuthorityWatchTick);
    for (;;) {
      if (!ticker.C().Receive(ctx)) break;
      if (!gatewayResolveAuthorityStillCurrent(a)) {
        cancel();
        break;
      }
    }
    ticker.Stop();
  });
}

bool ResolutionStage::resolveEnrichmentContextStillCurrent(const std::string& profileID,
                                                    const ttsVariantRequestContext& x) {
  std::shared_lock lk(locks_.mu);
  auto same = [](std::string_view expected, std::string_view current) {
    return blank(expected) || base::TrimUnicodeSpace(expected) == base::TrimUnicodeSpace(current);
  };
  if (!same(profileID, profile_.activeProfileID) || !same(x.gameID, profile_.gameID) ||
      !same(x.personalityID, profile_.personalityID) ||
      !same(x.personalityPrompt, profile_.personalityPrompt) || !same(x.provider, profile_.ttsProvider) ||
      !same(x.bindingSetID, profile_.activeBindingSetID)) {
    return false;
  }
  if (!blank(x.speechLocale) && x.speechLocale != profile_.speechLocale) return false;
  if (!blank(x.responseLocale) && x.responseLocale != profile_.responseLocale) return false;
  if (x.allowLongerResponses != profile_.allowLongerResponses) return false;
  return blank(x.bindingHash) || base::TrimmedUnicode(x.bindingHash) == resolveBindingsHash(profile_.bindings);
}

}  // namespace ombrel::engine
