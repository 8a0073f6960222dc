// Commands typed into the game chat: admitted under the same fencing as a spoken command,
// either as the answer to a waiting confirmation or as a new command resolved on its own task.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/errors/log.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {
namespace {

base::Error refuse(const char* message) { return base::Error::New(message); }

}  // namespace

bool ResolutionStage::mutateForGameChatAdmission(const std::function<void()>& step,
                                          const gatewayResolveAuthority& a) {
  std::shared_lock life(locks_.lifecycleMutationMu);
  if (run_.stopped.load()) return false;
  bool ran = false;
  auto body = [&] {
    if (run_.stopped.load() || !gatewayResolveAuthorityUnchanged(a)) return;
    mutateForGatewayResolveProfileAuthority(
        [&] {
          step();
          ran = true;
        },
        a);
  };
  AuthorityMutationGate gate;
  {
    std::shared_lock lk(locks_.mu);
    gate = authorityMutationGate;
  }
  if (gate) return gate("", false, body) && ran;
  body();
  return ran;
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

}  // namespace ombrel::engine
