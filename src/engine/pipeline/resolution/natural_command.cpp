// Natural commands: the operation that carries one spoken command from its transcript to its
// result, manual-only resolution for a signed-out user, and the routing that sends a
// transcript to quick react, the local resolver or the cloud.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/crypto/uuid.h"
#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/resolution/resolution_stage.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
namespace {

bool blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

std::string successiveCallPolicy(std::string_view policy) {
  const std::string p = base::TrimmedLowerASCII(policy);
  return p == "allow" || p == "avoid" ? p : std::string("conditional");
}

}  // namespace

bool isProfileOnlyResultSource(const std::string& source) {
  const std::string s = base::TrimmedLowerASCII(source);
  return s == "manual" || s == "sequence" || s == "correction" || s == "manual_fuzzy";
}

bool naturalCommandAuthorityRequiresManualOnly(const gatewayResolveAuthority& a) {
  return (a.accountScoped && blank(a.accountID)) ||
         (a.sessionScoped && blank(a.sessionRevision)) || (a.tokenPinned && blank(a.accessToken));
}

bool localNaturalCacheActionTypeAllowed(const std::string& actionType) {
  const std::string t = base::TrimmedLowerASCII(actionType);
  return t == "vjoy" || t == "mouse" || t == "keyboard" || t == "single_action" ||
         t == "composite_action";
}

bool localResultAllowedBySourceContract(const ResolveResult& r) {
  const std::string source = base::TrimmedLowerASCII(r.Source);
  if (source != "cached" && source != "proximity") return true;
  return r.Matched && !blank(r.Action) && localNaturalCacheActionTypeAllowed(r.ActionType);
}

bool localResultExecutableForLocales(const std::string& speechLocale,
                                     const std::string& responseLocale, const ResolveResult& r) {
  if (isProfileOnlyResultSource(r.Source)) return true;
  const std::string resultResponse = blank(r.ResponseLocale) ? r.SpeechLocale : r.ResponseLocale;
  using speechlang::NormalizeOrDefault;
  return NormalizeOrDefault(speechLocale) == NormalizeOrDefault(r.SpeechLocale) &&
         NormalizeOrDefault(responseLocale) == NormalizeOrDefault(resultResponse);
}

bool previousActionContextEligible(const std::string& profileID, const std::string& bindingSetID,
                                   std::chrono::system_clock::time_point now,
                                   const PreviousActionContext& previous) {
  if (blank(previous.ActionID) || previous.ExecutedAt == std::chrono::system_clock::time_point{}) {
    return false;
  }
  const auto age = now - previous.ExecutedAt;
  if (age < std::chrono::nanoseconds(0) || age > std::chrono::seconds(30)) return false;
  const std::string_view prevProfile = base::TrimUnicodeSpace(previous.ProfileID);
  const std::string_view curProfile = base::TrimUnicodeSpace(profileID);
  if (!prevProfile.empty() && !curProfile.empty() && prevProfile != curProfile) return false;
  const std::string_view prevSet = base::TrimUnicodeSpace(previous.BindingSetID);
  const std::string_view curSet = base::TrimUnicodeSpace(bindingSetID);
  return prevSet.empty() || curSet.empty() || prevSet == curSet;
}

void ResolutionStage::SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs) {
  commandHandoffs.store(std::make_shared<const naturalCommandHandoffs>(std::move(handoffs)));
}

std::shared_ptr<const naturalCommandHandoffs> ResolutionStage::currentCommandHandoffs() {
  return commandHandoffs.load();
}

// The speech-event controller hands spoken commands to this stage and fences its own work
// with the same authority.
void ResolutionStage::installCommandResolutionRouting() {
  speechRoutingHandoffs r = *listening_->currentRouting();
  r.resolveNaturalSpokenTranscript = [this](const std::string& text, const speechCapture& c) {
    resolveNaturalSpokenTranscript(text, c);
  };
  r.routeStreamingClarificationAnswer = [this](const std::string& text) {
    return streaming_->routeStreamingClarificationAnswer(text);
  };
  r.gatewayResolveAuthorityUnchanged = [this](const gatewayResolveAuthority& a) {
    return gatewayResolveAuthorityUnchanged(a);
  };
  r.captureGatewayResolveAuthorityWithToken = [this](bool withToken) {
    return captureGatewayResolveAuthorityWithToken(withToken);
  };
  r.handleTestCommand = [this](const std::string& text, const std::string& profileID,
                               uint64_t generation, const std::string& token) {
    handleTestCommand(text, profileID, generation, token);
  };
  listening_->SetSpeechRoutingHandoffs(std::move(r));
}

std::chrono::system_clock::time_point ResolutionStage::nowForOutcome() {
  return ctx_.outcomeNow ? ctx_.outcomeNow() : std::chrono::system_clock::now();
}

int64_t ResolutionStage::elapsedOutcomeMs(std::chrono::system_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(response_->elapsedOutcome(start)).count();
}

naturalCommandRef ResolutionStage::prepareNaturalCommandWithProcessingOwnership(
    const std::string& text, bool requireProcessingState) {
  if (blank(text)) return nullptr;
  uint64_t speechGeneration, revision = 0;
  std::string speech, response;
  bool transition;
  {
    std::shared_lock lk(locks_.mu);
    speechGeneration = listening_->quickReactSpeechGenerationLocked();
    speech = profile_.speechLocale;
    response = profile_.responseLocale;
    transition = profile_.profileConfigurationTransitionActive;
    if (requireProcessingState && run_.state == EngineState::kProcessing)
      revision = run_.stateRevision;
  }
  if (transition) return nullptr;
  gatewayResolveAuthority authority = captureGatewayResolveAuthorityWithToken(true);
  authority.profileScoped = true;
  if (authority.profileConfigurationTransitionActive) return nullptr;
  std::chrono::system_clock::time_point started;
  {
    std::shared_lock lk(locks_.mu);
    started = listening_->transcriptReadyAtLocked();
  }
  if (started == std::chrono::system_clock::time_point{}) started = nowForOutcome();
  auto op = std::make_shared<naturalCommandOperation>();
  op->CommandID = base::NewUUID().value_or("");
  op->Authority = authority;
  op->startedAt = started;
  op->speechLocale = speech;
  op->responseLocale = response;
  op->quickReactSpeechStartGeneration = speechGeneration;
  op->processingStateRevision = revision;
  // The pipeline's own streaming coordinator admits the command unless a test replaced it.
  auto h = currentCommandHandoffs();
  const bool admitted = h->prepareStreamingOperation
                            ? h->prepareStreamingOperation(op)
                            : streaming_->prepareStreamingOperation(text, op);
  if (!admitted) return nullptr;
  // A qualification run whose command a push-to-talk press cancelled follows the next command.
  if (auto harness = speech_->currentFillerQualification()) {
    op->fillerQualification = harness->successor(op->CommandID);
  }
  return op;
}

void ResolutionStage::resolveNaturalSpokenTranscript(const std::string& text,
                                              const speechCapture& capture) {
  naturalCommandRef op = prepareNaturalCommandWithProcessingOwnership(text, true);
  if (op) {
    op->Authority = capture.authority;
    if (op->streaming) {
      // The request owns the utterance's "processing"; a composite cancellation since the
      // capture means it may no longer act.
      streamingCoordinatorRef c = streaming_->streamingCoordinator();
      std::lock_guard cl(c->mu);
      op->streaming->state = EngineState::kProcessing;
      op->streaming->stateRevision = capture.processingStateRevision;
      if (ctx_.compositeCancellationGeneration.load() !=
          capture.authority.compositeCancellationGeneration) {
        op->streaming->actionInterrupted = true;
      }
    } else {
      op->Authority.compositeCancellationScoped = true;
    }
    op->quickReactSpeechStartGeneration = capture.speechStartGeneration;
    if (capture.completedAt != base::MonoTime{}) {
      // The capture's time is on the pipeline clock; the outcome clock counts from now back.
      op->startedAt =
          nowForOutcome() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                ctx_.clock.Now() - capture.completedAt);
    }
    if (naturalCommandAuthorityRequiresManualOnly(op->Authority)) {
      op->spoken = true;
      resolveManualOnlyForOperation(text, op);
      return;
    }
  }
  // The armed guided command answers this utterance, or ends with it.
  std::shared_ptr<guidedCommandArming> guided = takeGuidedCommandArming();
  if (!op) {
    if (guided) emitGuidedCommand("failed", "unknown_authority");
    // The "processing" the controller entered for this utterance is released, not left
    // to a command that was never made.
    if (capture.processingStateRevision != 0) {
      core_.releaseProcessingStateRevision(capture.processingStateRevision);
    } else {
      core_.setState(EngineState::kListening);
    }
    return;
  }
  op->spoken = true;
  op->lookupCapability = lookupCapabilityForOperation(op);
  attachGuidedCommand(text, op, std::move(guided));
  if (op->streaming) {
    // Streaming commands resolve side by side; the controller does not wait for this one.
    run_.tasks.Go([this, text, op] { resolvePreparedNaturalTranscript(text, op); });
    return;
  }
  if (op->lookupCapability == 0 && quickReactTakes(*currentCommandHandoffs(), text, op)) return;
  resolveTranscriptForOperation(text, op);
}

void ResolutionStage::resolvePreparedNaturalTranscript(const std::string& text,
                                                const naturalCommandRef& op) {
  if (naturalCommandAuthorityRequiresManualOnly(op->Authority)) {
    resolveManualOnlyForOperation(text, op);
    return;
  }
  if (quickReactTakes(*currentCommandHandoffs(), text, op)) return;
  resolveTranscriptForOperation(text, op);
}

bool ResolutionStage::quickReactTakes(const naturalCommandHandoffs& h, const std::string& text,
                               const naturalCommandRef& op) {
  return h.tryQuickReactForOperation ? h.tryQuickReactForOperation(text, op)
                                     : tryQuickReactForOperation(text, op);
}

gatewayResolveAuthority ResolutionStage::localExecutionAuthorityForResult(const naturalCommandRef& op,
                                                                   const ResolveResult& result) {
  gatewayResolveAuthority a = op ? op->Authority : gatewayResolveAuthority{};
  if (isProfileOnlyResultSource(result.Source)) {
    a.accountID.clear();
    a.sessionRevision.clear();
    a.accessToken.clear();
    a.accountScoped = false;
    a.sessionScoped = false;
    a.tokenPinned = false;
  }
  return a;
}

bool ResolutionStage::requiresAlwaysConfirm(const std::string& actionID) {
  const std::string id(base::TrimUnicodeSpace(actionID));
  if (id.empty()) return false;
  std::shared_lock lk(locks_.mu);
  return profile_.alwaysConfirmActions.contains(id);
}

void ResolutionStage::runExecuteCommandForOperation(const std::string& text, const naturalCommandRef& op,
                                             const gatewayResolveAuthority& authority,
                                             const ResolveResult& result) {
  auto h = currentCommandHandoffs();
  if (h->executeCommandForOperation) {
    h->executeCommandForOperation(text, op, {authority}, result);
    return;
  }
  response_->executeCommandForOperation(text, op, {authority}, result);
}

void ResolutionStage::resolveManualOnlyForOperation(const std::string& text,
                                             const naturalCommandRef& op) {
  // Closes a streaming command's request on every way out.
  const base::ScopeExit closer{[this, &op] { finishStreamingResolve(op); }};
  std::shared_ptr<Resolver> r;
  std::string profile, bindingSet;
  {
    std::shared_lock lk(locks_.mu);
    r = components_.resolver;
    profile = profile_.activeProfileID;
    bindingSet = profile_.activeBindingSetID;
  }
  ResolveResult result = ResolveManualOnlyOrNone(r, text, profile, bindingSet);
  if (run_.stopped.load()) return;
  if (ManualOnlyResultAllowed(result)) {
    const gatewayResolveAuthority authority = localExecutionAuthorityForResult(op, result);
    if (gatewayResolveAuthorityStillCurrent(authority)) {
      setStateForOperation(op, EngineState::kExecuting);
      runExecuteCommandForOperation(text, op, authority, result);
    } else {
      setStateForOperation(op, EngineState::kListening);
    }
    return;
  }
  if (result.ManualMatchAmbiguous) {
    core_.telemetryEmit("Manual Match Ambiguous");
    response_->appendTerminalCommandOutcomeWithResponse(text, result.Source, op, "noop", "ambiguous");
  }
  handleManualOnlyMiss(op);
}

void ResolutionStage::handleManualOnlyMiss(const naturalCommandRef& op) {
  if (op && op->streaming) {
    if (op->streaming->ctx.IsDone()) return;
    setStateForOperation(op, EngineState::kSpeaking);
    streaming_->speakStreamingCopy(op, "no_manual_action_found");
  } else {
    setStateForOperation(op, EngineState::kSpeaking);
    speakResolutionCopy("no_manual_action_found");
  }
  core_.emit(
      "ombrel:natural-command-sign-in-required",
      nlohmann::json{{"reason", "manual_action_not_found"}, {"source", "natural_command"}});
}

std::string ResolutionStage::speakResolutionCopy(const std::string& key) {
  const std::string text = speech_->commandSpokenCopy(key);
  if (text.empty()) return "";
  speech_->Speak(text);
  return text;
}

bool ResolutionStage::manualAmbiguityMustStayLocal() {
  std::function<std::string()> account;
  {
    std::shared_lock lk(locks_.mu);
    account = accountIDProvider;
  }
  return account && blank(account());
}

ResolveResult ResolutionStage::resolveLocalCommand(const std::string& text, const std::string& profileID,
                                            const std::string& bindingSetID) {
  std::shared_ptr<Resolver> r;
  {
    std::shared_lock lk(locks_.mu);
    r = components_.resolver;
  }
  if (!r) return {};
  return ResolveWithContextOrPlain(r, text, profileID, bindingSetID,
                                   buildResolveContext(nowForOutcome()));
}

int ResolutionStage::lookupCapabilityForOperation(const naturalCommandRef& op) {
  if (!op || !op->spoken || !gatewayResolveAuthorityStillCurrent(op->Authority)) return 0;
  std::shared_lock lk(locks_.mu);
  if (!components_.gateway) return 0;
  const auto& c = resolvePolicy.LookupCapability;
  return c && c->Version == 1 && c->Revision == "lookup-v1" && c->Enabled ? 1 : 0;
}

ResolveContext ResolutionStage::buildResolveContext(std::chrono::system_clock::time_point now) {
  std::optional<PreviousActionContext> previous;
  std::string profile, bindingSet;
  BindingDefMap defs;
  {
    std::shared_lock lk(locks_.mu);
    previous = response_->lastActionContextLocked();
    profile = profile_.activeProfileID;
    bindingSet = profile_.activeBindingSetID;
    defs = profile_.bindingDefs;
  }
  ResolveContext c;
  for (const auto& [id, def] : defs) c.SuccessiveCalls[id] = successiveCallPolicy(def.SuccessiveCalls);
  if (previous && previousActionContextEligible(profile, bindingSet, now, *previous)) {
    c.PreviousAction = previous;
  }
  return c;
}

std::optional<gateway::PreviousContext> ResolutionStage::previousContextForGateway(
    std::chrono::system_clock::time_point now) {
  ResolveContext c = buildResolveContext(now);
  if (!c.PreviousAction) return std::nullopt;
  const PreviousActionContext& p = *c.PreviousAction;
  gateway::PreviousContext out;
  out.ActionID = p.ActionID;
  out.Phrase = p.Phrase;
  out.Source = p.Source;
  out.ProfileID = p.ProfileID;
  out.BindingSetID = p.BindingSetID;
  out.ExecutedAt = base::FormatRFC3339Nano(base::Time::FromTimePoint(p.ExecutedAt));
  return out;
}

void ResolutionStage::resolveTranscriptForOperation(const std::string& text,
                                             const naturalCommandRef& op) {
  // Closes a streaming command's request on every way out.
  const base::ScopeExit closer{[this, &op] { finishStreamingResolve(op); }};
  core_.telemetryEmit("Resolving Command", TelemetryMetadata{{"text", text}});
  std::string profile, bindingSet;
  {
    std::shared_lock lk(locks_.mu);
    profile = profile_.activeProfileID;
    bindingSet = profile_.activeBindingSetID;
  }
  op->durations.PreprocessingMs = elapsedOutcomeMs(op->startedAt);
  const auto localStart = nowForOutcome();
  ResolveResult result;
  if (op->lookupCapability == 1) {
    std::shared_ptr<Resolver> r;
    {
      std::shared_lock lk(locks_.mu);
      r = components_.resolver;
    }
    result = ResolveExactManualOrNone(r, text, profile, bindingSet);
  } else {
    result = resolveLocalCommand(text, profile, bindingSet);
  }
  if (run_.stopped.load()) return;
  op->durations.LocalResolverMs = elapsedOutcomeMs(localStart);

  // A guided command never goes to the cloud: its local match fulfils the arming or ends it.
  if (op->guidedCommand) {
    const std::string reason = guidedCommandResolutionFailure(*op->guidedCommand, result);
    if (!reason.empty()) {
      failGuidedCommand(op, reason);
      setStateForOperation(op, EngineState::kListening);
      return;
    }
  }
  if (result.Matched && !localResultExecutableForLocales(op->speechLocale, op->responseLocale,
                                                         result)) {
    result = ResolveResult{};
  }
  if (result.Matched) {
    if (!localResultAllowedBySourceContract(result)) {
      if (!op->streaming) {
        speakResolutionCopy("command_no_longer_available");
      } else if (!op->streaming->ctx.IsDone()) {
        streaming_->speakStreamingCopy(op, "command_no_longer_available");
      }
      setStateForOperation(op, EngineState::kListening);
      return;
    }
    const gatewayResolveAuthority authority = localExecutionAuthorityForResult(op, result);
    if (!gatewayResolveAuthorityStillCurrent(authority)) {
      failGuidedCommand(op, "unknown_authority");
      setStateForOperation(op, EngineState::kListening);
      return;
    }
    core_.telemetryEmit("Local Match Found",
                           TelemetryMetadata{{"action", result.Action}, {"source", result.Source}});
    if (!gatewayResolveAuthorityStillCurrent(authority)) {
      failGuidedCommand(op, "unknown_authority");
      setStateForOperation(op, EngineState::kListening);
      return;
    }
    const std::string source = base::TrimmedLowerASCII(result.Source);
    const bool learned = source == "cached" || source == "proximity";
    if (op->spoken && learned && base::TrimmedLowerASCII(result.ActionType) != "vision_setup" &&
        localNaturalCacheActionTypeAllowed(result.ActionType)) {
      core_.emit("ombrel:first-command-resolved", nlohmann::json());
    }
    if (result.Source == "cached" || result.Source == "proximity") {
      core_.telemetryEmit("Cache Response Received",
                             TelemetryMetadata{{"source", result.Source}});
    }
    setStateForOperation(op, EngineState::kExecuting);
    if (!requiresAlwaysConfirm(result.Action) || op->streaming || !op->chatSubmissionID.empty()) {
      runExecuteCommandForOperation(text, op, authority, result);
    } else {
      // Its wait for the spoken yes or no must not hold up the speech-event controller.
      run_.tasks.Go([this, text, op, authority, result] {
        runExecuteCommandForOperation(text, op, authority, result);
      });
    }
    return;
  }

  if (result.ManualMatchAmbiguous && manualAmbiguityMustStayLocal()) {
    core_.telemetryEmit("Manual Match Ambiguous");
    response_->appendTerminalCommandOutcomeWithResponse(text, result.Source, op, "noop", "ambiguous");
    speakResolutionCopy("no_matching_command_found");
    setStateForOperation(op, EngineState::kListening);
    return;
  }
  bool hasGateway;
  {
    std::shared_lock lk(locks_.mu);
    hasGateway = components_.gateway != nullptr;
  }
  if (hasGateway && canUseGatewayForOperation(op)) {
    if (!gatewayResolveAuthorityStillCurrent(op->Authority)) {
      // Nothing is sent; the "processing" this command owns goes back to "listening" rather
      // than holding the engine until the next utterance.
      core_.releaseProcessingStateRevision(op->processingStateRevision);
      return;
    }
    core_.telemetryEmit("Local Cache Miss", TelemetryMetadata{{"text", text}});
    core_.telemetryEmit("Sending to AI", TelemetryMetadata{{"text", text}});
    if (op->streaming || !op->chatSubmissionID.empty()) {
      resolveViaGatewayForOperation(text, op);
    } else {
      run_.tasks.Go([this, text, op] { resolveViaGatewayForOperation(text, op); });
    }
    return;
  }
  speakResolutionCopy("voice_commands_require_account");
  setStateForOperation(op, EngineState::kListening);
}

}  // namespace ombrel::engine
