#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/text/trim.h"
#include "engine/interfaces/capabilities.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/core/text.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/listening/ptt_debug.h"
#include "engine/pipeline/speech/speech_filler_qualification.h"

namespace ombrel::engine {
namespace {

constexpr auto kDoublePressWindow = std::chrono::milliseconds(500);

}  // namespace

std::string normalizePTTSource(const std::string& raw) {
  return base::TrimmedLowerASCII(raw) == kKeywordSystem ? kKeywordSystem : kKeywordProfile;
}

void ListeningStage::SetPTTModes(bool profileEnabled, bool systemEnabled) {
  std::unique_lock lk(locks_.mu);
  profilePTTEnabled = profileEnabled;
  systemPTTEnabled = systemEnabled;
}

void ListeningStage::SetPTTReleaseDelays(std::chrono::nanoseconds profile,
                                   std::chrono::nanoseconds system) {
  std::unique_lock lk(locks_.mu);
  profilePTTReleaseDelay = std::max(profile, std::chrono::nanoseconds::zero());
  systemPTTReleaseDelay = std::max(system, std::chrono::nanoseconds::zero());
}

void ListeningStage::SetPTTToneConfig(bool enabled, std::function<void()> play) {
  std::unique_lock lk(locks_.mu);
  pttToneEnabled = enabled;
  playPTTTone = std::move(play);
}

void ListeningStage::onPTTPress(const std::string& raw) {
  const base::MonoTime now = ctx_.clock.Now();
  const std::string source = normalizePTTSource(raw);
  setCaptureDelivery(CaptureDelivery::kPrompt);  // the recording needs prompt audio from the next block on
  beginPTTInputFeedback(source, now);
  emitPTTPressedTelemetry(source);

  std::shared_ptr<SniperHandler> handler;
  base::MonoTime lastProfileRelease;
  bool armed, selectionActive;
  {
    std::lock_guard lk(pttMu);
    handler = sniper;
    lastProfileRelease = profilePTTLastRelease;
    armed = sniperContextArmed;
    selectionActive = SniperSelectionActiveOf(handler);
    if (armed && !SniperAwaitingPromptOf(handler) && !selectionActive) {
      // Stale: nothing waits for the armed context any more.
      pttDoublePressActive = false;
      sniperContextArmed = sniperContextPending = sniperContextFollowUp = false;
      sniperContextSubmit = false;
      sniperContextText.clear();
      sniperPromptPTTPressed = false;
      pttSecondPressAt = {};
      armed = false;
    }
  }

  std::function<void()> tone;
  bool focusEnabled, doublePTT;
  EngineState current;
  {
    std::shared_lock lk(locks_.mu);
    if (pttToneEnabled) tone = playPTTTone;
    focusEnabled = sniperEnabled;
    doublePTT = sniperUseDoublePTT;
    current = run_.state;
  }
  if (tone) run_.tasks.Go(std::move(tone));  // the press does not wait for the tone

  const bool awaitingPrompt = SniperAwaitingPromptOf(handler);
  bool overlayDoublePress = false;
  if (source == kKeywordProfile) {
    if (selectionActive || awaitingPrompt) {
      std::lock_guard lk(pttMu);
      pttDoublePressActive = true;
      pttSecondPressAt = now;
      sniperContextArmed = sniperContextPending = sniperContextFollowUp = true;
      sniperContextSubmit = selectionActive;
    } else if (!armed && handler && focusEnabled && doublePTT &&
               lastProfileRelease != base::MonoTime{} &&
               now - lastProfileRelease <= kDoublePressWindow) {
      overlayDoublePress = SniperCaptureModeOf(handler) == "overlay";
      std::lock_guard lk(pttMu);
      pttDoublePressActive = true;
      pttSecondPressAt = now;
      sniperContextArmed = true;
      sniperContextPending = true;
      sniperContextFollowUp = overlayDoublePress;
      sniperContextSubmit = false;
      sniperContextText.clear();
    }
  }

  {
    std::lock_guard lk(pttMu);
    pttSource = source;
    if (source == kKeywordSystem) {
      systemPTTLastRelease = {};
    } else {
      profilePTTLastRelease = {};
    }
  }
  setPTTWakeWordBypass(source, true);

  // A confirmation is answered by voice: the press must not abandon the command it confirms.
  if (current != EngineState::kConfirming) {
    if (auto harness = speech_->currentFillerQualification()) harness->interrupt("ptt-press");
    ctx_.compositeCancellationGeneration.fetch_add(1);
    resolution_->cancelPendingGatewayResolveWork();
  }
  speech_->CancelSpeech();
  if (overlayDoublePress) handler->HandleDoublePress(true, {});
}

void ListeningStage::onPTTRelease(const std::string& raw) {
  const base::MonoTime now = ctx_.clock.Now();
  const std::string source = normalizePTTSource(raw);
  std::chrono::nanoseconds profileDelay, systemDelay;
  {
    std::shared_lock lk(locks_.mu);
    profileDelay = profilePTTReleaseDelay;
    systemDelay = systemPTTReleaseDelay;
  }
  std::chrono::nanoseconds delay;
  {
    std::lock_guard lk(pttMu);
    if (source == kKeywordSystem) {
      systemPTTLastRelease = now;
      delay = systemDelay;
    } else {
      profilePTTLastRelease = now;
      delay = profileDelay;
    }
  }
  setPTTWakeWordBypass(source, false);
  scheduleForcedPTTFinalize(source, now, delay);
}

// A press counts as the wake word of its class while wake-word gating is on.
void ListeningStage::setPTTWakeWordBypass(const std::string& source, bool pressed) {
  std::unique_lock lk(locks_.mu);
  if (!kwsActive) return;
  if (pressed) {
    kwsActivated = true;
    const std::string s = base::TrimmedLowerASCII(source);
    kwsLastKeyword = (s == kKeywordSystem || s == kKeywordProfile) ? s : std::string();
  } else {
    kwsActivated = false;
    kwsLastKeyword.clear();
  }
}

// Ends the recording of a release when no further audio does; both the wait and the send end
// when the pipeline stops.
void ListeningStage::scheduleForcedPTTFinalize(const std::string& source, base::MonoTime releasedAt,
                                         std::chrono::nanoseconds delay) {
  run_.tasks.Go([this, event = pttFinalizeEvent{source, releasedAt}, delay]() mutable {
    if (delay > std::chrono::nanoseconds::zero()) {
      if (ctx_.clock.Sleep(run_.stopCh.ctx, delay)) return;
    }
    if (run_.stopCh.ctx.IsDone()) return;
    static_cast<void>(pttFinalizeCh.Send(run_.stopCh.ctx, std::move(event)));
  });
}

}  // namespace ombrel::engine
