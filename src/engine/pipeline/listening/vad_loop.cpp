#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {
namespace {

// The detector sees 32 ms frames, whatever the capture's block size.
constexpr size_t kVADFrameSamples = 512;
constexpr auto kWakeWordCancelInterval = std::chrono::milliseconds(350);

// True when any frame was speech; every frame is processed, so the detector's state follows
// the whole chunk.
bool processVADFrames(VADEngine& detector, SampleSpan samples, size_t n) {
  if (samples.empty()) return false;
  if (n == 0 || n >= samples.size()) return detector.Process(samples);
  bool speech = false;
  for (size_t off = 0; off < samples.size(); off += n) {
    const size_t len = std::min(n, samples.size() - off);
    if (detector.Process(samples.subspan(off, len))) speech = true;
  }
  return speech;
}

}  // namespace

void ListeningStage::runVADSampleChunk(vadLoopRuntime& rt, audioSampleChunk& chunk) {
  vadSampleFlags flags = currentVADSampleFlags();
  // Muted: nothing is heard and the pre-roll keeps what it had.
  if (flags.micMuted) return;
  // Test mode hears one utterance only.
  if (flags.testResultConsumed && !rt.recording) {
    rt.preRoll.Reset();
    return;
  }
  flags.kwsActivated = processWakeWordSamples(chunk.samples, flags);
  const bool run = shouldRunVADForSamples(rt.recording, flags);
  bool speech = false;
  if (run) {
    std::shared_ptr<VADEngine> detector;
    {
      std::shared_lock lk(locks_.mu);
      detector = speechInput_.vad;
    }
    if (detector) speech = processVADFrames(*detector, chunk.samples, kVADFrameSamples);
  }
  // The gate is asked even when the detector did not run: it also fills or clears the pre-roll.
  if (!shouldGateVADSamples(rt.recording, chunk.samples, rt.preRoll, flags) && run) {
    handleVADSpeechState(speech, rt, chunk, flags);
  }
  // Prompt audio is needed by a recording, a held key and the visualiser (its 50 ms pictures);
  // the detector alone decides once a window, and the wake-word spotter hears the same samples
  // in longer blocks.
  bool visualizer;
  {
    std::lock_guard lk(vizMu);
    visualizer = visualizerActive;
  }
  CaptureDelivery delivery = CaptureDelivery::kPrompt;
  if (!rt.recording && !visualizer && !flags.profilePTTActive && !flags.systemPTTActive) {
    delivery = run ? CaptureDelivery::kWindows : CaptureDelivery::kIdle;
  }
  setCaptureDelivery(delivery);
}

bool ListeningStage::processWakeWordSamples(SampleSpan samples, const vadSampleFlags& flags) {
  std::shared_ptr<KeywordSpotter> spotter;
  {
    std::shared_lock lk(locks_.mu);
    spotter = speechInput_.kws;
  }
  if (!spotter || !flags.kwsActive || flags.testModeActive) return flags.kwsActivated;
  // The spotter hears only the two classes' words, and a bound key replaces its class's word:
  // with both keys bound every answer would be ignored, so the model is not run at all.
  if (flags.profilePTTEnabled && flags.systemPTTEnabled) return flags.kwsActivated;
  const std::string keyword = spotter->Process(samples);
  if (keyword.empty()) return flags.kwsActivated;
  // A push-to-talk key replaces the wake word of its class.
  if ((flags.profilePTTEnabled && keyword == kKeywordProfile) ||
      (flags.systemPTTEnabled && keyword == kKeywordSystem)) {
    return flags.kwsActivated;
  }
  cancelSpeechOnWakeWord();
  if (!flags.kwsActivated) {
    {
      std::unique_lock lk(locks_.mu);
      kwsActivated = true;
      kwsLastKeyword = keyword;
    }
    core_.emit("ombrel:wake-word", {{"keyword", keyword}});
    core_.telemetryEmit("Wake Word Detected", TelemetryMetadata{{"keyword", keyword}});
  }
  kwsDetectedCh.TrySend(keyword);
  return true;
}

void ListeningStage::cancelSpeechOnWakeWord() {
  {
    std::unique_lock lk(locks_.mu);
    const base::MonoTime now = ctx_.clock.Now();
    if (lastWakeWordTTSCancel != base::MonoTime{} &&
        now - lastWakeWordTTSCancel < kWakeWordCancelInterval) {
      return;
    }
    lastWakeWordTTSCancel = now;
  }
  speech_->CancelSpeech();
}

bool ListeningStage::shouldRunVADForSamples(bool recording, const vadSampleFlags& f) {
  if (recording || f.kwsActivated || f.testModeActive) return true;
  const bool pttActive = f.profilePTTActive || f.systemPTTActive;
  if (f.ttsPlaying && !pttActive) return false;
  {
    // Quick react lifts the push-to-talk and wake-word gating: speech alone starts a
    // recording, so the detector runs with every key up. Otherwise it idles while a key is up.
    std::shared_lock lk(locks_.mu);
    if (profile_.quickReactEnabled && !performanceMode) return true;
  }
  if ((f.profilePTTEnabled || f.systemPTTEnabled) && !pttActive) return false;
  if (f.kwsActive) return false;
  return true;
}

bool ListeningStage::shouldGateVADSamples(bool recording, SampleSpan samples, preRollBuffer& preRoll,
                                    const vadSampleFlags& f) {
  if (recording) return false;
  const bool pttActive = f.profilePTTActive || f.systemPTTActive;
  if (f.ttsPlaying && !pttActive) {
    preRoll.Reset();
    return true;
  }
  {
    std::shared_lock lk(locks_.mu);
    if (profile_.quickReactEnabled && !performanceMode) return false;
  }
  if ((f.profilePTTEnabled || f.systemPTTEnabled) && !pttActive && !f.kwsActivated &&
      !f.testModeActive) {
    preRoll.Write(samples);
    return true;
  }
  if (f.kwsActive && !f.kwsActivated && !f.testModeActive) {
    preRoll.Write(samples);
    return true;
  }
  return false;
}

void ListeningStage::handleVADSpeechState(bool speech, vadLoopRuntime& rt, audioSampleChunk& chunk,
                                    const vadSampleFlags& flags) {
  if (!rt.recording) {
    if (speech) {
      startVADRecordingWithPTTPreRoll(chunk, rt, flags);
    } else {
      rt.preRoll.Write(chunk.samples);
    }
    return;
  }

  rt.observePTTSilence(chunk.capturedAt, speech, hasActivePTTRecordingSource(), ctx_.clock.Now());
  const bool released = shouldFinalizeReleasedPTTRecording(flags);
  const auto [source, releasedAt] = currentPTTFinalizeTelemetrySource();
  base::MonoTime cutoff = pttFinalizeDrainCutoff(source, releasedAt);
  bool haveCutoff = true;
  if (!released) {
    std::optional<base::MonoTime> adaptive =
        adaptivePTTFinalizeCutoff(source, releasedAt, rt.pttSilenceSince, flags, chunk);
    haveCutoff = adaptive.has_value();
    if (adaptive) cutoff = *adaptive;
  }

  const bool holdBack = haveCutoff && cutoff != base::MonoTime{} &&
                        chunk.capturedAt != base::MonoTime{} && chunk.capturedAt > cutoff;
  if (holdBack) {
    // Audio after the key's tail belongs to whatever comes next.
    if (!chunk.samples.empty()) rt.deferSampleChunk(std::move(chunk));
    emitPTTTailFinalizedTelemetry(source, releasedAt, 0);
    emitPTTFinalized(source, releasedAt);
    finishVADRecording(rt);
    return;
  }

  updateVADRecording(chunk.samples, rt);
  if (!haveCutoff) {
    if (speech) {
      rt.silenceSince = {};
      return;
    }
    // A held (or not yet finalised) key keeps its recording open through pauses.
    if (hasActivePTTRecordingSource()) return;
    const base::MonoTime now = ctx_.clock.Now();
    if (rt.silenceSince == base::MonoTime{}) {
      rt.silenceSince = now;
      return;
    }
    if (now - rt.silenceSince >= currentSpeechEndSilenceGrace()) finishVADRecording(rt);
    return;
  }
  const int64_t drained = drainPendingSamplesBeforePTTFinalize(rt, cutoff);
  emitPTTTailFinalizedTelemetry(source, releasedAt, drained);
  emitPTTFinalized(source, releasedAt);
  finishVADRecording(rt);
}

void ListeningStage::resetVADWakeWordStateFor(vadLoopRuntime& rt) {
  {
    std::unique_lock lk(locks_.mu);
    kwsActivated = false;
    kwsLastKeyword.clear();
  }
  // An open recording goes on.
  if (!rt.recording) {
    rt.silenceSince = {};
    rt.pttSilenceSince = {};
    rt.preRoll.Reset();
  }
}

}  // namespace ombrel::engine
