// How a push-to-talk recording ends after its key comes up. Called only on the voice-activity
// loop task, so a recording is finished exactly once.
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/capabilities.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

constexpr auto kAdaptiveCutoff = std::chrono::milliseconds(50);
constexpr auto kSilentBeforeRelease = std::chrono::milliseconds(120);

constexpr base::MonoTime kUnset{};

}  // namespace

bool ListeningStage::hasActivePTTRecordingSource() {
  std::lock_guard lk(pttMu);
  return pttSource == kKeywordProfile || pttSource == kKeywordSystem;
}

bool ListeningStage::shouldFinalizeReleasedPTTRecording(const vadSampleFlags& flags) {
  if (flags.profilePTTActive || flags.systemPTTActive) return false;
  std::chrono::nanoseconds profileDelay, systemDelay;
  {
    std::shared_lock lk(locks_.mu);
    profileDelay = profilePTTReleaseDelay;
    systemDelay = systemPTTReleaseDelay;
  }
  const base::MonoTime now = ctx_.clock.Now();
  std::lock_guard lk(pttMu);
  const std::string source = base::TrimmedLowerASCII(pttSource);
  if (source == kKeywordSystem) {
    return flags.systemPTTEnabled && systemPTTLastRelease != kUnset &&
           now - systemPTTLastRelease >= systemDelay;
  }
  if (source == kKeywordProfile) {
    return flags.profilePTTEnabled && profilePTTLastRelease != kUnset &&
           now - profilePTTLastRelease >= profileDelay;
  }
  return false;
}

std::pair<std::string, base::MonoTime> ListeningStage::currentPTTFinalizeTelemetrySource() {
  std::lock_guard lk(pttMu);
  if (pttSource == kKeywordSystem) return {pttSource, systemPTTLastRelease};
  if (pttSource == kKeywordProfile) return {pttSource, profilePTTLastRelease};
  return {pttSource, kUnset};
}

base::MonoTime ListeningStage::pttFinalizeDrainCutoff(const std::string& source,
                                                base::MonoTime releasedAt) {
  if (releasedAt == kUnset) return kUnset;
  std::shared_lock lk(locks_.mu);
  if (source == kKeywordSystem) return releasedAt + systemPTTReleaseDelay;
  if (source == kKeywordProfile) return releasedAt + profilePTTReleaseDelay;
  return releasedAt;
}

// A speaker who fell silent before releasing the key is not kept waiting for the whole delay.
std::optional<base::MonoTime> ListeningStage::adaptivePTTFinalizeCutoff(const std::string& source,
                                                                  base::MonoTime releasedAt,
                                                                  base::MonoTime silenceSince,
                                                                  const vadSampleFlags& flags,
                                                                  const audioSampleChunk& chunk) {
  if (flags.profilePTTPressed || flags.systemPTTPressed) return std::nullopt;
  if (releasedAt == kUnset || silenceSince == kUnset || chunk.capturedAt == kUnset) {
    return std::nullopt;
  }
  std::chrono::nanoseconds delay;
  {
    std::shared_lock lk(locks_.mu);
    delay = source == kKeywordSystem ? systemPTTReleaseDelay : profilePTTReleaseDelay;
  }
  if (delay <= kAdaptiveCutoff || silenceSince > releasedAt - kSilentBeforeRelease) {
    return std::nullopt;
  }
  const base::MonoTime cutoff = releasedAt + kAdaptiveCutoff;
  if (chunk.capturedAt <= cutoff) return std::nullopt;
  return cutoff;
}

// Moves audio already captured up to the cut-off into the recording; the first later chunk
// waits at the front of the deferred list.
int64_t ListeningStage::drainPendingSamplesBeforePTTFinalize(vadLoopRuntime& rt, base::MonoTime cutoff) {
  if (cutoff == kUnset) return 0;
  int64_t drained = 0;
  for (;;) {
    std::optional<audioSampleChunk> chunk = samplesCh.TryReceive();
    if (!chunk) return drained;
    if (chunk->capturedAt != kUnset && chunk->capturedAt <= cutoff) {
      updateVADRecording(chunk->samples, rt);
      ++drained;
      continue;
    }
    if (!chunk->samples.empty()) rt.deferSampleChunk(std::move(*chunk));
    return drained;
  }
}

int64_t ListeningStage::unixMillisOf(base::MonoTime t) {
  const base::WallTime wall = ctx_.clock.WallNow() - (ctx_.clock.Now() - t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
}

void ListeningStage::emitPTTTailFinalizedTelemetry(const std::string& source, base::MonoTime releasedAt,
                                             int64_t drained) {
  if (!core_.currentTelemetry()) return;
  TelemetryMetadata meta{
      {"synthetic_padding_ms", "0"},
      {"source", source},
      {"drained_chunks", std::to_string(drained)},
      {"trailing_silence_ms", "0"},
  };
  if (releasedAt != kUnset) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx_.clock.Now() - releasedAt);
    meta["release_delay_ms"] = std::to_string(elapsed.count());
  }
  if (auto diag = core_.sttDiagnosticsMetadata()) {
    for (auto& [k, v] : *diag) meta[k] = v;
  }
  core_.telemetryEmit("PTT Tail Finalized", meta);
}

void ListeningStage::emitPTTFinalized(const std::string& source, base::MonoTime releasedAt) {
  nlohmann::json payload{{"source", source},
                         {"finalized_at_unix_ms", unixMillisOf(ctx_.clock.Now())}};
  if (releasedAt != kUnset) payload["released_at_unix_ms"] = unixMillisOf(releasedAt);
  core_.emit("ombrel:ptt-finalized", payload);
}

void ListeningStage::runForcedPTTFinalize(vadLoopRuntime& rt, const pttFinalizeEvent& event) {
  const std::string& source = event.source;
  {
    std::lock_guard lk(pttMu);
    const bool same = pttSource == source;
    base::MonoTime last = kUnset;
    if (source == kKeywordSystem) last = systemPTTLastRelease;
    if (source == kKeywordProfile) last = profilePTTLastRelease;
    // The recording already ended, or a newer press or release supersedes this one.
    if (!same || last == kUnset || last != event.releasedAt) return;
  }
  const vadSampleFlags flags = currentVADSampleFlags();
  if (flags.profilePTTPressed || flags.systemPTTPressed) return;  // a key is held again

  if (rt.recording) {
    if (!shouldFinalizeReleasedPTTRecording(currentVADSampleFlags())) return;
    const int64_t drained =
        drainPendingSamplesBeforePTTFinalize(rt, pttFinalizeDrainCutoff(source, event.releasedAt));
    if (rt.recording) {
      emitPTTTailFinalizedTelemetry(source, event.releasedAt, drained);
      emitPTTFinalized(source, event.releasedAt);
      finishVADRecording(rt);
    }
    return;
  }

  // The press produced no speech.
  if (source == kKeywordProfile) completeProfilePTTInput(event.releasedAt);
  clearSniperContextForRelease(event.releasedAt);
  {
    std::lock_guard lk(pttMu);
    if (pttSource == source) pttSource.clear();
  }
  // An onboarding capture in which nothing was said still reports, with an empty transcript.
  if (source == kKeywordSystem) routeOnboardingCapture("", 0);
}

}  // namespace ombrel::engine
