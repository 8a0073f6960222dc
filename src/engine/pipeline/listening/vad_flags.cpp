#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {
namespace {

// Loud sample: a magnitude above 399.
constexpr int kLoudSample = 399;

// Held, or (with the mode on) released less than the release delay ago.
bool pttActive(bool enabled, bool pressed, std::chrono::nanoseconds delay,
               base::MonoTime lastRelease, base::MonoTime now) {
  if (enabled && delay > std::chrono::nanoseconds::zero() && lastRelease != base::MonoTime{} &&
      now - lastRelease <= delay) {
    return true;
  }
  return pressed;
}

}  // namespace

vadSampleFlags ListeningStage::currentVADSampleFlags() {
  vadSampleFlags f;
  std::shared_lock lk(locks_.mu);
  const bool profileKeyPressed = speechInput_.ptt && speechInput_.ptt->IsPressed();
  const bool systemKeyPressed = speechInput_.systemPtt && speechInput_.systemPtt->IsPressed();
  const base::MonoTime now = ctx_.clock.Now();
  bool sniperPromptPressed, sniperArmed;
  base::MonoTime profileLast, systemLast;
  {
    std::lock_guard p(pttMu);
    sniperPromptPressed = sniperPromptPTTPressed;
    sniperArmed = sniperContextArmed;
    profileLast = profilePTTLastRelease;
    systemLast = systemPTTLastRelease;
  }
  f.micMuted = micMuted;
  f.kwsActive = kwsActive;
  f.kwsActivated = kwsActivated;
  f.testModeActive = testModeActive;
  f.testResultConsumed = testModeActive && testResultConsumed;
  f.profilePTTEnabled = profilePTTEnabled || sniperArmed;
  f.systemPTTEnabled = systemPTTEnabled || onboardingCapture;
  f.profilePTTPressed = profileKeyPressed || sniperPromptPressed;
  f.systemPTTPressed = systemKeyPressed || (onboardingCapture && onboardingCapturePressed);
  f.profilePTTActive =
      pttActive(f.profilePTTEnabled, f.profilePTTPressed, profilePTTReleaseDelay, profileLast, now);
  f.systemPTTActive =
      pttActive(f.systemPTTEnabled, f.systemPTTPressed, systemPTTReleaseDelay, systemLast, now);
  f.ttsPlaying = ttsPlaying;
  return f;
}

void ListeningStage::observeProfilePTTInput(SampleSpan samples) {
  std::unique_lock lk(locks_.mu);
  const pttInputAttempt& a = profilePTTInput;
  if (!a.active || a.hasSignal || micMuted || a.profileGeneration != profile_.profileGeneration) return;
  for (int16_t s : samples) {
    if (s < -kLoudSample || s > kLoudSample) {
      profilePTTInput.hasSignal = true;
      return;
    }
  }
}

}  // namespace ombrel::engine
