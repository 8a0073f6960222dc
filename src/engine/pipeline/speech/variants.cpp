// Speech-variant enrichment: after a cloud answer with a speech seed, or some local cache
// hits, ask the gateway in the background for further wordings of the reply and store them
// in the resolver's cache under the owner and policy scope of the command that asked. The
// checks run on the caller's task without a network call; every decision is one telemetry
// event; every side effect of the job is fenced by the command's authority.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/gateway/records/content.h"
#include "engine/gateway/request_context.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_stage.h"

namespace ombrel::engine {
namespace {

// The pipeline keeps the zero snapshot while no resolve policy is published.
bool resolvePolicySet(const gateway::ResolvePolicySnapshot& p) {
  return p.Version != 0 || !p.InputPolicyID.empty() || !p.OutputPolicyID.empty();
}

const char kFeature[] = "tts_variant_enrichment";

}  // namespace

void SpeechStage::reportTTSVariantSkip(const std::string& reason, const std::string& source,
                                    TelemetryMetadata extra) {
  extra["feature"] = kFeature;
  extra["reason"] = reason;
  extra["source"] = source;
  core_.telemetryEmit("TTS Variant Enrichment Skipped", extra);
}

void SpeechStage::queueTTSVariantEnrichmentFromGatewayResponseForAuthority(
    const gateway::AIResponse* response, const ttsVariantRequestContext& context,
    const gatewayResolveAuthority& authority) {
  if (!response || !response->LearningAllowed.value || response->Type == "noop" ||
      !response->TTSSeed) {
    return;
  }
  ttsVariantEnrichmentSeed seed;
  seed.phrase = response->TTSSeed->Phrase;
  seed.genericText = response->TTSSeed->GenericText;
  seed.responseContext = response->TTSSeed->ResponseContext;
  seed.existingVariants = appendTTSVariantExisting(response->TTSVariants, {response->TTSText});
  seed.context = context;
  seed.source = "gateway_response";
  queueTTSVariantEnrichmentForAuthority(std::move(seed), authority);
}

std::shared_ptr<base::Channel<std::string>>
SpeechStage::queueTTSVariantEnrichmentFromLocalHitForAuthority(
    const std::string& transcript, const ResolveResult& result,
    const gatewayResolveAuthority& authority) {
  if (result.Source != "cached" && result.Source != "proximity") return nullptr;
  ttsVariantRequestContext ctx;
  std::string description;
  {
    std::shared_lock lk(locks_.mu);
    ctx.gameID = std::string(base::TrimUnicodeSpace(profile_.gameID));
    ctx.personalityID = std::string(base::TrimUnicodeSpace(profile_.personalityID));
    ctx.personalityPrompt = std::string(base::TrimUnicodeSpace(profile_.personalityPrompt));
    ctx.provider = std::string(base::TrimUnicodeSpace(profile_.ttsProvider));
    ctx.speechLocale = profile_.speechLocale;
    ctx.responseLocale = profile_.responseLocale;
    ctx.allowLongerResponses = profile_.allowLongerResponses;
    ctx.inputPolicyID = result.InputPolicyID;
    ctx.outputPolicyID = result.OutputPolicyID;
    ctx.producerPolicyID = result.ProducerPolicyID;
    if (resolvePolicySet(resolution_->resolvePolicyLocked())) {
      ctx.producerPolicyIDs = resolution_->resolvePolicyLocked().ProducerPolicyIDs;
      ctx.outputProducerPolicyIDs = resolution_->resolvePolicyLocked().OutputProducerPolicyIDs;
      if (ctx.inputPolicyID.empty()) ctx.inputPolicyID = resolution_->resolvePolicyLocked().InputPolicyID;
      if (ctx.outputPolicyID.empty()) ctx.outputPolicyID = resolution_->resolvePolicyLocked().OutputPolicyID;
    }
    auto it = profile_.bindings.find(result.Action);
    if (it != profile_.bindings.end()) description = ttsBindingDescription(&it->second);
  }
  const std::string reply(base::TrimUnicodeSpace(result.TTSText));
  if (!reply.empty() && !ttsVariantEnricher->shouldRunForLocalHit()) {
    reportTTSVariantSkip("chance_miss", result.Source);
    return nullptr;
  }
  ttsVariantEnrichmentSeed seed;
  seed.phrase = std::string(base::TrimUnicodeSpace(result.CachePhrase));
  if (seed.phrase.empty()) seed.phrase = std::string(base::TrimUnicodeSpace(transcript));
  seed.genericText = std::string(base::TrimUnicodeSpace(result.GenericTTSText));
  if (seed.genericText.empty()) seed.genericText = reply;
  seed.responseContext.ActionSummary = !description.empty() ? description : seed.genericText;
  seed.responseContext.CommandCategory = result.ActionType;
  seed.existingVariants = appendTTSVariantExisting({}, {result.TTSText});
  seed.context = std::move(ctx);
  seed.source = "local_cache_hit";
  seed.deliverFirst = reply.empty();
  return queueTTSVariantEnrichmentForAuthority(std::move(seed), authority);
}

std::shared_ptr<base::Channel<std::string>> SpeechStage::queueTTSVariantEnrichmentForAuthority(
    ttsVariantEnrichmentSeed seed, const gatewayResolveAuthority& authority) {
  const std::string source = seed.source;
  auto skip = [&](const std::string& reason, TelemetryMetadata extra = {}) {
    reportTTSVariantSkip(reason, source, std::move(extra));
    return nullptr;
  };
  if (!resolution_->canUseGateway()) return skip("gateway_not_allowed");
  const bool complete = !(authority.accountScoped && base::TrimUnicodeSpace(authority.accountID).empty()) &&
                        !(authority.sessionScoped && authority.sessionRevision.empty());
  if (!complete || !listening_->authorityUnchanged(authority)) return skip("authority_drift");
  const std::string phrase(base::TrimUnicodeSpace(seed.phrase));
  const std::string genericText(base::TrimUnicodeSpace(seed.genericText));
  if (phrase.empty() || genericText.empty()) return skip("missing_seed");

  std::shared_ptr<gateway::Client> client;
  std::shared_ptr<Resolver> cacheResolver;
  std::string pipelineResponseLocale;
  std::optional<gateway::ResolvePolicySnapshot> policy;
  std::optional<gateway::ResolveContent> content;
  gateway::JsonValueMap bindingSnapshot;
  {
    std::shared_lock lk(locks_.mu);
    client = components_.gateway;
    cacheResolver = components_.resolver;
    pipelineResponseLocale = profile_.responseLocale;
    if (resolvePolicySet(resolution_->resolvePolicyLocked())) policy = resolution_->resolvePolicyLocked();
    content = gateway::CloneContent(profile_.gameContent);
    if (content) {
      for (const auto& [id, binding] : profile_.bindings) bindingSnapshot[id] = binding.dump();
    }
  }
  ttsVariantRequestContext& c = seed.context;
  if (c.producerPolicyIDs.empty() && policy) c.producerPolicyIDs = policy->ProducerPolicyIDs;
  if (c.outputProducerPolicyIDs.empty() && policy) {
    c.outputProducerPolicyIDs = policy->OutputProducerPolicyIDs;
  }
  if (base::TrimUnicodeSpace(c.responseLocale).empty()) {
    c.responseLocale = !base::TrimUnicodeSpace(c.speechLocale).empty() ? c.speechLocale : pipelineResponseLocale;
  }
  const std::string game(base::TrimUnicodeSpace(c.gameID));
  const std::string personality(base::TrimUnicodeSpace(c.personalityID));
  const std::string prompt(base::TrimUnicodeSpace(c.personalityPrompt));
  const std::string provider(base::TrimUnicodeSpace(c.provider));

  std::shared_ptr<ttsVariantGateway> variantGateway = TTSVariantGatewayOf(client);
  if (!variantGateway) return skip("offline");
  base::Context requestCtx = base::Context::Background();
  if (authority.tokenPinned) {
    requestCtx = gateway::WithRequestAccessToken(requestCtx, authority.accessToken);
  }
  if (!listening_->authorityUnchanged(authority)) return skip("authority_drift");
  if (!std::dynamic_pointer_cast<ttsVariantResolver>(cacheResolver)) return skip("missing_cache");
  const std::string promptHash = ttsPersonalityVariantPromptHash(
      prompt, c.responseLocale, c.allowLongerResponses, c.outputPolicyID);
  if (!validTTSPolicyIdentity(c.inputPolicyID) || !validTTSPolicyIdentity(c.outputPolicyID)) {
    return skip("missing_policy");
  }
  if (game.empty() || personality.empty() || provider.empty() || promptHash.empty()) {
    return skip("missing_context");
  }
  const int64_t target = ttsVariantEnricher->effectiveTarget();
  auto cached = readTTSVariantsForAuthority(cacheResolver, phrase, personality, authority, game,
                                            promptHash, provider, c.responseLocale);
  if (!cached) return skip("cache_scope");
  if (cached->count >= target) {
    return skip("target_met", {{"variant_count", std::to_string(cached->count)},
                               {"target_count", std::to_string(target)}});
  }
  std::vector<std::string> merged = appendTTSVariantExisting(cached->variants, seed.existingVariants);
  if (static_cast<int64_t>(merged.size()) >= target) {
    return skip("target_met", {{"variant_count", std::to_string(merged.size())},
                               {"target_count", std::to_string(target)}});
  }
  const std::string key = ttsVariantEnrichmentKey({phrase, game, personality, promptHash, provider}) +
                          "|" + c.inputPolicyID + "|" + c.outputPolicyID;
  auto [started, reason] = ttsVariantEnricher->tryStart(key);
  if (!started) return skip(reason);

  gateway::TTSVariantsRequest req;
  req.Phrase = phrase;
  req.GameID = game;
  req.GameContent = content;
  if (content) req.Bindings = std::move(bindingSnapshot);
  req.GameName = seed.responseContext.GameName;
  req.PersonalityID = personality;
  req.PersonalityPrompt = prompt;
  req.PersonalityPromptHash = promptHash;
  req.SpeechLocale = c.speechLocale;
  req.ResponseLocale = c.responseLocale;
  req.GenericText = genericText;
  req.ResponseContext = seed.responseContext;
  req.ExistingVariants = merged;
  req.TargetCount = target;
  req.TTSProvider = provider;
  req.OutputPolicyID = c.outputPolicyID;
  req.AllowLongerResponses = c.allowLongerResponses;

  core_.telemetryEmit("TTS Variant Enrichment Queued",
                         TelemetryMetadata{{"feature", kFeature},
                                           {"source", source},
                                           {"provider", provider},
                                           {"existing_count", std::to_string(merged.size())},
                                           {"target_count", std::to_string(target)}});
  std::shared_ptr<base::Channel<std::string>> result;
  if (seed.deliverFirst) result = std::make_shared<base::Channel<std::string>>(1);

  // Registered under the lifecycle lock's read side, so a stop waits for the job or
  // prevents it.
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load()) {
    ttsVariantEnricher->finish(key);
    return skip("authority_drift");
  }
  std::shared_ptr<TTSVariantEnricher> enricher = ttsVariantEnricher;
  run_.tasks.Go([this, enricher, key, req = std::move(req), requestCtx, authority, c, phrase,
                 personality, game, promptHash, provider, source, result, variantGateway,
                 cacheResolver] {
    base::CancelableContext callCtx =
        base::WithTimeout(requestCtx, enricher->effectiveTimeout());
    // The call also ends when the pipeline stops.
    const uint64_t hook = run_.stopCh.ctx.OnDone(callCtx.cancel);
    auto done = [&] {
      run_.stopCh.ctx.RemoveOnDone(hook);
      callCtx.cancel();
      if (result) result->Close();
      enricher->finish(key);
    };
    if (!listening_->authorityUnchanged(authority)) {
      reportTTSVariantSkip("authority_drift", source);
      return done();
    }
    auto response = variantGateway->GenerateTTSVariants(callCtx.ctx, req);
    if (!response) {
      if (listening_->authorityUnchanged(authority)) {
        core_.telemetryEmit(
            "TTS Variant Enrichment Failed",
            TelemetryMetadata{
                {"feature", kFeature}, {"source", source}, {"reason", response.error().Message()}});
      } else {
        reportTTSVariantSkip("authority_drift", source);
      }
      return done();
    }
    if (response->Variants.empty()) {
      reportTTSVariantSkip("empty_response", source);
      return done();
    }
    std::optional<gateway::ResolvePolicySnapshot> now;
    {
      std::shared_lock lk(locks_.mu);
      if (resolvePolicySet(resolution_->resolvePolicyLocked()))
        now = resolution_->resolvePolicyLocked();
    }
    const bool policyHolds = now && now->InputPolicyID == c.inputPolicyID &&
                             now->OutputPolicyID == c.outputPolicyID &&
                             response->OutputPolicyID == c.outputPolicyID &&
                             producerAllowed(response->ProducerPolicyID, c.outputProducerPolicyIDs);
    if (!policyHolds) {
      reportTTSVariantSkip("policy_drift", source);
      return done();
    }
    base::Error stored;
    const bool ran = resolution_->mutateForGatewayResolveAuthority(
        [&] {
          stored = cacheTTSVariantsForAuthority(
              cacheResolver, phrase, personality, authority, game, promptHash, provider,
              c.responseLocale, c.inputPolicyID, c.outputPolicyID, c.producerPolicyIDs,
              c.outputProducerPolicyIDs, response->Variants);
        },
        authority);
    if (!ran) {
      reportTTSVariantSkip("authority_drift", source);
      return done();
    }
    if (stored) {
      reportTTSVariantSkip("cache_scope", source);
      return done();
    }
    if (result) {
      const bool delivered = resolution_->mutateForGatewayResolveAuthority(
          [&] { result->TrySend(response->Variants.front()); }, authority);
      if (!delivered) {
        reportTTSVariantSkip("authority_drift", source);
        return done();
      }
    }
    core_.telemetryEmit(
        "TTS Variant Enrichment Succeeded",
        TelemetryMetadata{{"feature", kFeature},
                          {"source", source},
                          {"generated_count", std::to_string(response->Variants.size())}});
    done();
  });
  return result;
}

}  // namespace ombrel::engine
