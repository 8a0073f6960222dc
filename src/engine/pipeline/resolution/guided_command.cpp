// Guided commands: arming a starter phrase, checking the spoken command and its local match
// against it, and ending it exactly once with "done" or "failed" and a recovery reason.
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "base/text/unicode.h"
#include "engine/pipeline/resolution/guided_command.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/resolution/resolution_stage.h"

namespace ombrel::engine {

std::string normaliseGuidedCommandPhrase(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  const std::string_view t = base::TrimUnicodeSpace(text);
  for (base::CodePoint c : base::CodePoints(t)) {
    if (base::IsSpace(c.cp)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(t.substr(c.offset, c.width));
  }
  return base::ToLowerSimple(out);
}

void ResolutionStage::emitGuidedCommand(const std::string& stage, const std::string& reason) {
  nlohmann::json payload = {{"stage", stage}};
  if (!reason.empty()) payload["recoveryReason"] = reason;
  core_.emit("ombrel:guided-command", payload);
}

base::Error ResolutionStage::ArmGuidedCommand(const std::string& id, const std::string& phrase,
                                              const std::string& actionID) {
  auto arming = std::make_shared<guidedCommandArming>();
  arming->id = std::string(base::TrimUnicodeSpace(id));
  arming->phrase = std::string(base::TrimUnicodeSpace(phrase));
  arming->actionID = std::string(base::TrimUnicodeSpace(actionID));
  if (arming->id.empty() || arming->phrase.empty() || arming->actionID.empty()) {
    return base::Error::New("action_mismatch");
  }
  arming->authority = captureGatewayResolveAuthorityWithToken(false);
  arming->authority.profileScoped = true;
  const gatewayResolveAuthority& a = arming->authority;
  if ((a.accountScoped && base::TrimUnicodeSpace(a.accountID).empty()) ||
      (a.sessionScoped && base::TrimUnicodeSpace(a.sessionRevision).empty())) {
    return base::Error::New("unknown_authority");
  }
  {
    std::unique_lock lk(locks_.mu);
    if (run_.state != EngineState::kListening) return base::Error::New("listener_unavailable");
    guidedArming = std::move(arming);
  }
  emitGuidedCommand("ready", "");
  return {};
}

void ResolutionStage::clearGuidedCommandArming(const std::string& reason) {
  std::shared_ptr<guidedCommandArming> taken;
  {
    std::unique_lock lk(locks_.mu);
    taken = std::move(guidedArming);
    guidedArming.reset();
  }
  if (taken) emitGuidedCommand("failed", reason);
}

std::shared_ptr<guidedCommandArming> ResolutionStage::takeGuidedCommandArming() {
  std::unique_lock lk(locks_.mu);
  std::shared_ptr<guidedCommandArming> taken = std::move(guidedArming);
  guidedArming.reset();
  return taken;
}

std::string ResolutionStage::guidedCommandResolutionFailure(const guidedCommandArming& arming,
                                                     const ResolveResult& r) {
  if (!r.Matched) return "resolve_miss";
  if (r.Source != "cached" || r.CacheSource != "starter_generated" || r.CacheEntryID != arming.id) {
    return "resolution_collision";
  }
  if (normaliseGuidedCommandPhrase(r.CachePhrase) != normaliseGuidedCommandPhrase(arming.phrase)) {
    return "resolution_collision";
  }
  if (r.Action != arming.actionID) return "action_mismatch";
  const std::string action(base::TrimUnicodeSpace(r.Action));
  bool known;
  {
    std::shared_lock lk(locks_.mu);
    known = profile_.bindings.contains(action) && profile_.bindingDefs.contains(action);
  }
  return known ? "" : "binding_unavailable";
}

// The spoken command heard the armed phrase (or did not); the arming is already out of the
// slot, so only the events remain.
void ResolutionStage::attachGuidedCommand(const std::string& text, const naturalCommandRef& op,
                                   std::shared_ptr<guidedCommandArming> arming) {
  if (!arming) return;
  if (!gatewayResolveAuthorityStillCurrent(arming->authority)) {
    emitGuidedCommand("failed", "unknown_authority");
    return;
  }
  if (normaliseGuidedCommandPhrase(text) != normaliseGuidedCommandPhrase(arming->phrase)) {
    emitGuidedCommand("failed", "different_command");
    return;
  }
  op->guidedCommand = std::move(arming);
  emitGuidedCommand("heard", "");
  emitGuidedCommand("resolving", "");
}

bool ResolutionStage::endGuidedCommandOnce(const naturalCommandRef& op) {
  if (!op || !op->guidedCommand) return false;
  {
    std::lock_guard lk(op->guidedMu);
    if (op->guidedTerminal) return false;
    op->guidedTerminal = true;
  }
  std::unique_lock lk(locks_.mu);
  if (guidedArming == op->guidedCommand) guidedArming.reset();
  return true;
}

void ResolutionStage::failGuidedCommand(const naturalCommandRef& op, const std::string& reason) {
  if (endGuidedCommandOnce(op)) emitGuidedCommand("failed", reason);
}

void ResolutionStage::completeGuidedCommand(const naturalCommandRef& op, bool success) {
  if (!endGuidedCommandOnce(op)) return;
  if (success) {
    emitGuidedCommand("done", "");
  } else {
    emitGuidedCommand("failed", "execution_failed");
  }
}

void ResolutionStage::reportGuidedCommandExecuting(const naturalCommandRef& op) {
  if (!op || !op->guidedCommand) return;
  {
    std::lock_guard lk(op->guidedMu);
    if (op->guidedTerminal) return;
  }
  emitGuidedCommand("executing", "");
}

}  // namespace ombrel::engine
