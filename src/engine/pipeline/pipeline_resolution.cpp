// The pipeline's own operations on command resolution, its authority and policy, guided
// commands, game chat and test mode, each handed to the resolution stage.
#include "engine/pipeline/pipeline.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "base/crypto/sha256.h"
#include "base/crypto/uuid.h"
#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/request_context.h"
#include "engine/interfaces/capabilities.h"
#include "engine/interfaces/gateway_capabilities.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/resolution/gateway_resolve_checks.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/response/manual_literal.h"
#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
namespace {

base::Error refuse(const char* message) { return base::Error::New(message); }

}  // namespace

void Pipeline::SetWindowDetector(std::shared_ptr<WindowDetector> detector) {
  resolution_.SetWindowDetector(std::move(detector));
}

base::Result<GameChatAdmission> Pipeline::InjectGameChatCommand(const std::string& message,
                                                                const std::string& profileID,
                                                                const std::string& submissionID) {
  const std::string profile(base::TrimUnicodeSpace(profileID));
  if (profile.empty()) return base::Fail(refuse("activate a setup before sending a game command"));
  const std::string text = listening_.normalizeTranscriptForRoutingMode(message, false);
  if (base::TrimUnicodeSpace(text).empty()) return base::Fail(refuse("command cannot be empty"));
  uint64_t seenRevision;
  {
    std::shared_lock lk(locks_.mu);
    seenRevision = run_.stateRevision;
  }
  naturalCommandRef op = resolution_.prepareNaturalCommandWithProcessingOwnership(text, false);
  // A message that does not become a command gives its streaming request up at once, so it
  // holds no place among the live requests.
  bool started = false;
  const base::ScopeExit dropRequest{[&] {
    if (!started && op && op->streaming) op->streaming->cancel();
  }};
  if (!op || op->Authority.profileID != profile) {
    return base::Fail(refuse("the active setup changed; review the command target and try again"));
  }
  const auto admittedAt = resolution_.nowForOutcome();
  // The system assistant decides what counts as yes or no; asked before any lock is taken.
  const auto [decision, recognised] = listening_.confirmationDecision(text);
  const bool systemPending = system_.systemActionPending();

  base::Error refusal;
  bool confirmation = false;
  pipelineStateTransition transition;
  const streamingRequestRef streamed = op->streaming;
  auto admit = [&] {
    std::unique_lock<std::mutex> cl;
    if (streamed) {
      streamingCoordinatorRef c = streaming_.streamingCoordinator();
      cl = std::unique_lock(c->mu);
      if (!c->enabled || streamed->ctx.IsDone()) {
        refusal = refuse("streaming response policy changed; please try again");
        return;
      }
    }
    std::unique_lock lk(locks_.mu);
    if (run_.stopped.load() || listening_.testModeActiveLocked() ||
        listening_.systemChatWindowBusyLocked()) {
      refusal = refuse("finish the current capture or binding preview before sending a game command");
      return;
    }
    if (run_.stateRevision != seenRevision) {
      refusal = refuse("the current command state changed; please try again");
      return;
    }
    const bool sequenceWaiting = ctx_.sequencesEnabled && response_.sequenceStateLocked() &&
                                 response_.sequenceStateLocked()->Status == "confirming";
    if (run_.state == EngineState::kConfirming || sequenceWaiting) {
      confirmation = true;
      if (systemPending) {
        refusal = refuse("use System Chat to answer the pending system confirmation");
        return;
      }
      if (!recognised) {
        refusal = refuse("answer the pending confirmation with yes or no");
        return;
      }
      bool offered;
      if (sequenceWaiting) {
        offered = response_.sendSequenceAnswer(decision);
      } else if (auto replies = response_.confirmationRepliesLocked()) {
        offered = replies->TrySend(decision == "confirm");
      } else {
        offered = response_.sendSharedConfirmation(decision == "confirm");
      }
      if (!offered) refusal = refuse("a confirmation is already waiting to be processed");
      return;
    }
    // Streaming commands resolve side by side: only a voice capture keeps one out.
    const bool busy =
        streamed ? run_.state == EngineState::kRecording
                 : run_.state != EngineState::kIdle && run_.state != EngineState::kListening;
    if (busy) {
      refusal = refuse("a command or voice capture is in progress; please wait");
      return;
    }
    transition = core_.setStateLocked(EngineState::kProcessing);
    if (streamed) {
      streamed->state = EngineState::kProcessing;
      streamed->stateRevision = transition.revision;
    } else {
      op->processingStateRevision = transition.revision;
    }
    op->startedAt = admittedAt;
    op->chatSubmissionID = submissionID;
  };
  if (!resolution_.mutateForGameChatAdmission(admit, op->Authority)) {
    return base::Fail(
        refuse("the account or active setup changed; review the command target and try again"));
  }
  if (refusal) return base::Fail(refusal);
  if (confirmation) return GameChatAdmission{true};

  core_.emitStateTransition(transition);
  started = true;
  run_.tasks.Go([this, text, op] {
    resolution_.resolvePreparedNaturalTranscript(text, op);
    const std::string& account = op->Authority.accountID;
    core_.emit(
        "ombrel:game-chat-finished",
        nlohmann::json{{"submissionId", op->chatSubmissionID},
                       {"ownerId", account.empty() ? std::string("guest") : "user:" + account}});
  });
  return GameChatAdmission{false};
}

base::Error Pipeline::ValidateGuidedCommand(const std::string& id, const std::string& phrase,
                                            const std::string& actionID) {
  EngineState current;
  std::string profile, bindingSet;
  {
    std::shared_lock lk(locks_.mu);
    current = run_.state;
    profile = ctx_.activeProfileID;
    bindingSet = ctx_.activeBindingSetID;
  }
  if (current != EngineState::kListening) return base::Error::New("listener_unavailable");
  const ResolveResult result = resolution_.resolveLocalCommand(phrase, profile, bindingSet);
  guidedCommandArming arming{id, phrase, actionID, {}};
  const std::string reason = resolution_.guidedCommandResolutionFailure(arming, result);
  if (!reason.empty()) return base::Error::New(reason);
  return {};
}

void Pipeline::DisarmGuidedCommand(const std::string& reason) {
  resolution_.clearGuidedCommandArming(reason);
}

base::Error Pipeline::ArmGuidedCommand(const std::string& id, const std::string& phrase,
                                       const std::string& actionID) {
  return resolution_.ArmGuidedCommand(id, phrase, actionID);
}

void Pipeline::SetNaturalCommandHandoffs(naturalCommandHandoffs handoffs) {
  resolution_.SetNaturalCommandHandoffs(std::move(handoffs));
}

gateway::ResolvePolicyRequest Pipeline::CurrentResolveContentContext() {
  std::shared_lock lk(locks_.mu);
  gateway::ResolvePolicyRequest req;
  req.GameID = ctx_.gameID;
  req.SpeechLocale = ctx_.speechLocale;
  if (ctx_.gameContent) {
    req.GameContent = gateway::CloneContent(ctx_.gameContent);
    req.Bindings = buildResolverRequestSnapshot(ctx_.bindings, ctx_.alwaysConfirmActions).bindings;
  }
  return req;
}

void Pipeline::SetAccountIDProvider(std::function<std::string()> provider) {
  resolution_.SetAccountIDProvider(std::move(provider));
}

void Pipeline::SetSessionRevisionProvider(std::function<std::string()> provider) {
  resolution_.SetSessionRevisionProvider(std::move(provider));
}

void Pipeline::SetAuthorityMutationGate(AuthorityMutationGate gate) {
  resolution_.SetAuthorityMutationGate(std::move(gate));
}

bool Pipeline::SetResolvePolicySnapshot(const gateway::ResolvePolicySnapshot& snapshot) {
  return resolution_.SetResolvePolicySnapshot(snapshot);
}

void Pipeline::ClearResolvePolicy() { resolution_.ClearResolvePolicy(); }

gateway::ResolvePolicySnapshot Pipeline::CurrentResolvePolicySnapshot() {
  return resolution_.CurrentResolvePolicySnapshot();
}

bool Pipeline::WithCurrentInputAuthority(const std::string& inputContextID,
                                         const std::string& inputPolicyID,
                                         const std::function<void()>& op) {
  return resolution_.WithCurrentInputAuthority(inputContextID, inputPolicyID, op);
}

std::pair<std::string, Pipeline::OutputVariantGuard> Pipeline::CaptureOutputVariantAuthority(
    const std::string& profileID, const gateway::TTSVariantsRequest& request) {
  return resolution_.CaptureOutputVariantAuthority(profileID, request);
}

void Pipeline::SetTestMode(bool active, const std::string& profileID,
                           const std::string& sessionToken) {
  std::optional<EngineState> next;
  {
    std::unique_lock lk(locks_.mu);
    next = listening_.switchTestModeLocked(active, profileID, sessionToken);
  }
  if (next) core_.setState(*next);
}

}  // namespace ombrel::engine
