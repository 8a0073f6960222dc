// The voice-activity loop's private record: the recording in progress, its silence runs, the
// loop pre-roll and chunks held back for the loop's next turn. Only the loop task touches it.
#pragma once

#include <deque>
#include <optional>
#include <utility>

#include "base/time/clock.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/listening/sample_ring.h"

namespace ombrel::engine {

struct vadLoopRuntime {
  bool recording = false;
  speechCapture capture;           // metadata of the recording in progress
  base::MonoTime lastPartialAt;    // when a partial result was last asked for
  base::MonoTime silenceSince;     // zero: no silent run in a voice-activated recording
  base::MonoTime pttSilenceSince;  // zero: no silent run while a push-to-talk key is active
  preRollBuffer preRoll{kLoopPreRollSamples};
  std::deque<audioSampleChunk> deferred;  // processed before anything else

  void deferSampleChunk(audioSampleChunk chunk) { deferred.push_front(std::move(chunk)); }
  std::optional<audioSampleChunk> nextDeferredSampleChunk() {
    if (deferred.empty()) return std::nullopt;
    audioSampleChunk c = std::move(deferred.front());
    deferred.pop_front();
    return c;
  }
  // Marks the start of the current silent run of a push-to-talk recording; speech ends it.
  void observePTTSilence(base::MonoTime capturedAt, bool speech, bool sourceActive,
                         base::MonoTime now) {
    if (speech) {
      pttSilenceSince = {};
      return;
    }
    if (sourceActive && pttSilenceSince == base::MonoTime{}) {
      pttSilenceSince = capturedAt != base::MonoTime{} ? capturedAt : now;
    }
  }
};

}  // namespace ombrel::engine
