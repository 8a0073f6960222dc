// The one system action held for a yes or no: stored and taken only under the authority of
// the request that proposed it, so an action proposed for one account or session never runs
// after that changed; it expires after 60 s.
#include <mutex>
#include <shared_mutex>

#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/system/system_stage.h"
#include "engine/pipeline/system/system_text.h"

namespace ombrel::engine {
namespace {

constexpr auto kPendingSystemActionLifetime = std::chrono::seconds(60);

}  // namespace

bool SystemStage::storePendingSystemAction(const gateway::AIResponse& response,
                                        const std::vector<gatewayResolveAuthority>& authorities) {
  const std::string id(base::TrimUnicodeSpace(response.ActionID));
  if (id.empty() || id == "search_settings") return false;
  pendingSystemActionRecord record;
  record.response = cloneSystemGatewayResponse(response);
  record.expiresAt = ctx_.clock.Now() + kPendingSystemActionLifetime;
  record.ownerID = currentSystemChatOwnerID();
  if (!authorities.empty()) {
    record.authority = authorities.front();
    record.hasAuthority = true;
    // The request and lease it was proposed under end with that request; a confirmation
    // acts under a lease of its own.
    record.authority.streamingOperation.reset();
    record.authority.execution.reset();
    record.authority.resolveActivity.reset();
  }
  uint64_t stored = 0;
  const bool ran = resolution_->mutateForGatewayResolveAuthorities(authorities, [&] {
    std::unique_lock lk(locks_.mu);
    record.id = ++pendingSystemActionSeq;
    stored = record.id;
    pendingSystemAction = record;
  });
  if (!ran || stored == 0) return false;
  // A timer rather than a waiting task: nothing holds a thread for the minute, and a
  // replaced action's timer finds another action pending and does nothing.
  ctx_.clock.AfterFunc(record.expiresAt - ctx_.clock.Now(),
                       [this, gate = run_.callbackGate, stored] {
                         CallbackGate::Run(gate, [&] { expirePendingSystemAction(stored); });
                       });
  return true;
}

void SystemStage::expirePendingSystemAction(uint64_t id) {
  std::string owner;
  bool kwsGated = false, followUpOpen = false;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return;
    std::unique_lock lk(locks_.mu);
    if (!pendingSystemAction || pendingSystemAction->id != id) return;
    owner = pendingSystemAction->ownerID;
    pendingSystemAction.reset();
    if (run_.state != EngineState::kConfirming) return;
    run_.state = EngineState::kListening;  // the revision stays: nobody else moved the state
    kwsGated = listening_->kwsGatedLocked();
    followUpOpen = listening_->wakeWordFollowUpOpenLocked();
  }
  if (base::TrimUnicodeSpace(owner) == base::TrimUnicodeSpace(currentSystemChatOwnerID())) {
    speakSystemErrorCopy("pending_system_action_expired");
    core_.emitEngineState();
    if (kwsGated && !followUpOpen) listening_->rearmWakeWord();
    return;
  }
  core_.emitEngineState();
}

void SystemStage::clearPendingSystemAction() {
  std::unique_lock lk(locks_.mu);
  pendingSystemAction.reset();
}

void SystemStage::clearPendingSystemActionIf(uint64_t id) {
  std::unique_lock lk(locks_.mu);
  if (pendingSystemAction && pendingSystemAction->id == id) pendingSystemAction.reset();
}

SystemStage::pendingSystemActionRead SystemStage::currentPendingSystemAction() {
  pendingSystemActionRead out;
  {
    std::unique_lock lk(locks_.mu);
    if (!pendingSystemAction) return out;
    if (ctx_.clock.Now() >= pendingSystemAction->expiresAt) {
      out.action = *pendingSystemAction;
      pendingSystemAction.reset();
      out.expired = true;
      return out;
    }
    out.action = *pendingSystemAction;
  }
  if (out.action.hasAuthority && !resolution_->gatewayResolveAuthorityStillCurrent(out.action.authority)) {
    clearPendingSystemActionIf(out.action.id);
    out.expired = true;
    return out;
  }
  out.present = true;
  return out;
}

pendingSystemActionStatus SystemStage::hasPendingSystemAction() {
  const pendingSystemActionRead read = currentPendingSystemAction();
  pendingSystemActionStatus s;
  s.pending = read.present;
  s.expired = read.expired;
  if (read.present) s.prompt = systemConfirmationPrompt(read.action.response);
  return s;
}

SystemStage::pendingSystemActionTake SystemStage::takePendingSystemAction() {
  pendingSystemActionTake out;
  const pendingSystemActionRead read = currentPendingSystemAction();
  if (!read.present) {
    out.expired = read.expired;
    return out;
  }
  if (read.action.hasAuthority) out.authorities.push_back(read.action.authority);
  resolution_->mutateForGatewayResolveAuthorities(out.authorities, [&] {
    std::unique_lock lk(locks_.mu);
    if (!pendingSystemAction || pendingSystemAction->id != read.action.id) return;
    out.response = pendingSystemAction->response;
    out.response.Type = "action";
    out.response.ConfirmationRequired = false;
    pendingSystemAction.reset();
    out.taken = true;
  });
  if (!out.taken) {
    clearPendingSystemActionIf(read.action.id);
    out.expired = true;
  }
  return out;
}

bool SystemStage::handlePendingSystemConfirmationText(const std::string& text) {
  const auto [decision, recognised] = systemConfirmationDecision(text);
  const pendingSystemActionRead read = currentPendingSystemAction();
  if (read.expired) {
    speakSystemErrorCopy("pending_system_action_expired");
    core_.setState(EngineState::kListening);
    return true;
  }
  if (!read.present) return false;
  if (!recognised) {
    core_.setState(EngineState::kConfirming);
    speakSystemConfirmationPrompt(systemConfirmationPrompt(read.action.response));
    return true;
  }
  speech_->CancelSpeech();
  if (decision == "cancel") {
    clearPendingSystemAction();
    speakSystemCopy("canceled");
    core_.setState(EngineState::kListening);
    return true;
  }
  pendingSystemActionTake took = takePendingSystemAction();
  if (!took.taken) {
    speakSystemErrorCopy("pending_system_action_expired");
    core_.setState(EngineState::kListening);
    return true;
  }
  core_.setState(EngineState::kExecuting);
  if (executeSystemGatewayAction(took.response, took.authorities)) return true;
  if (resolution_->gatewayResolveAuthoritiesStillCurrent(took.authorities)) {
    speakSystemErrorCopy("system_command_not_available");
  }
  core_.setState(EngineState::kListening);
  return true;
}

}  // namespace ombrel::engine
