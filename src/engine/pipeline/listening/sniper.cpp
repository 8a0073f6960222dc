#include <mutex>
#include <shared_mutex>

#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

void askWithQuestion(const std::shared_ptr<SniperHandler>& handler, const std::string& question) {
  handler->HandleDoublePress(
      true, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(question.data()),
                                     question.size()));
}

void askDefault(const std::shared_ptr<SniperHandler>& handler) {
  handler->HandleDoublePress(false, {});
}

}  // namespace

void ListeningStage::SetSniperHandler(std::shared_ptr<SniperHandler> handler) {
  std::lock_guard lk(pttMu);
  sniper = std::move(handler);
}

std::shared_ptr<SniperHandler> ListeningStage::GetSniperHandler() {
  std::lock_guard lk(pttMu);
  return sniper;
}

std::string ListeningStage::sniperCaptureMode(const std::shared_ptr<SniperHandler>& handler) {
  return base::TrimmedLowerASCII(SniperCaptureModeOf(handler));
}

// Under pttMu. The source of the push-to-talk in progress is left alone.
void ListeningStage::clearSniperContextLocked() {
  sniperContextArmed = false;
  sniperContextPending = false;
  sniperContextFollowUp = false;
  sniperContextSubmit = false;
  sniperPromptPTTPressed = false;
  pttDoublePressActive = false;
  pttSecondPressAt = base::MonoTime{};
}

void ListeningStage::SetSniperModes(bool enabled, bool useDoublePress) {
  {
    std::unique_lock lk(locks_.mu);
    sniperEnabled = enabled;
    sniperUseDoublePTT = useDoublePress;
  }
  if (enabled) return;
  core_.cancelSniperHandler();
  std::lock_guard lk(pttMu);
  clearSniperContextLocked();
}

void ListeningStage::TriggerSniperPress() {
  {
    std::shared_lock lk(locks_.mu);
    if (!sniperEnabled) return;
  }
  std::shared_ptr<SniperHandler> handler = GetSniperHandler();
  if (!handler) return;

  const bool selectionActive = SniperSelectionActiveOf(handler);
  const bool waiting = selectionActive || SniperAwaitingPromptOf(handler);
  auto armLocked = [&](bool submit) {
    pttDoublePressActive = true;
    pttSecondPressAt = ctx_.clock.Now();
    sniperContextArmed = true;
    sniperContextPending = true;
    sniperContextFollowUp = true;
    sniperContextSubmit = submit;
    sniperPromptPTTPressed = true;
    pttSource = "profile";
  };
  auto cancelWork = [&] {
    ctx_.compositeCancellationGeneration.fetch_add(1);
    resolution_->cancelPendingGatewayResolveWork();
    speech_->CancelSpeech();
  };

  if (waiting) {
    // The question for the open selection or the waiting handler comes with the next
    // transcript; the handler is not called now.
    {
      std::lock_guard lk(pttMu);
      armLocked(selectionActive);
    }
    setPTTWakeWordBypass("profile", true);
    cancelWork();
    return;
  }
  if (sniperCaptureMode(handler) == "overlay") {
    cancelWork();
    {
      std::lock_guard lk(pttMu);
      armLocked(false);
    }
    setPTTWakeWordBypass("profile", true);
    askWithQuestion(handler, "");
    return;
  }
  askDefault(handler);  // quick capture: no question, nothing held
}

void ListeningStage::TriggerSniperRelease() {
  bool wasHeld;
  {
    std::lock_guard lk(pttMu);
    wasHeld = sniperPromptPTTPressed;
    sniperPromptPTTPressed = false;
  }
  if (wasHeld) onPTTRelease("profile");
}

bool ListeningStage::captureSniperContextIfArmed(std::string_view transcriptRaw) {
  const std::string transcript(base::TrimUnicodeSpace(transcriptRaw));
  bool enabled;
  {
    std::shared_lock lk(locks_.mu);
    enabled = sniperEnabled;
  }
  std::unique_lock lk(pttMu);
  if (!sniperContextArmed || !sniperContextPending) return false;
  const std::shared_ptr<SniperHandler> handler = sniper;
  const bool overlay = sniperCaptureMode(handler) == "overlay";
  const bool awaiting = SniperAwaitingPromptOf(handler);
  const bool selection = SniperSelectionActiveOf(handler);
  const bool followUp = sniperContextFollowUp;
  const bool submit = sniperContextSubmit;

  if (overlay && followUp && submit) {
    clearSniperContextLocked();
    lk.unlock();
    if (!transcript.empty() && awaiting) askWithQuestion(handler, transcript);
    if (!(transcript.empty() && awaiting)) SniperConfirmSelectionOf(handler);
    return true;
  }
  if (overlay && followUp && !awaiting) {
    clearSniperContextLocked();  // the handler no longer waits: the question is dropped
    return true;
  }
  if (!transcript.empty()) {
    clearSniperContextLocked();
    lk.unlock();
    if (handler && enabled) askWithQuestion(handler, transcript);
    return true;
  }
  if (followUp && awaiting) {
    sniperContextPending = false;  // still armed: the handler goes on without a question
    lk.unlock();
    if (!selection) TrySniperFinishPromptCapture(handler);
    return true;
  }
  clearSniperContextLocked();
  lk.unlock();
  if (overlay && !followUp && handler && enabled) askDefault(handler);
  return true;
}

void ListeningStage::clearSniperContextForRelease(base::MonoTime releasedAt) {
  bool enabled;
  {
    std::shared_lock lk(locks_.mu);
    enabled = sniperEnabled;
  }
  std::unique_lock lk(pttMu);
  // A release that belongs to an earlier press leaves the context alone.
  if (!sniperContextArmed || pttSecondPressAt == base::MonoTime{} ||
      releasedAt < pttSecondPressAt) {
    return;
  }
  const std::shared_ptr<SniperHandler> handler = sniper;
  const bool overlay = sniperCaptureMode(handler) == "overlay";
  const bool awaiting = SniperAwaitingPromptOf(handler);
  const bool selection = SniperSelectionActiveOf(handler);
  const bool followUp = sniperContextFollowUp;
  const bool submit = sniperContextSubmit;

  if (followUp && submit) {
    clearSniperContextLocked();
    lk.unlock();
    if (!awaiting) SniperConfirmSelectionOf(handler);
    return;
  }
  if (followUp && awaiting) {
    sniperContextPending = false;
    lk.unlock();
    if (!selection) TrySniperFinishPromptCapture(handler);
    return;
  }
  clearSniperContextLocked();
  lk.unlock();
  if (!followUp && overlay && handler && enabled) askDefault(handler);
}

}  // namespace ombrel::engine
