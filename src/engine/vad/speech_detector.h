// One voice-activity detector of the speech runtime behind a small interface, so the rules
// built on it (edges, the 24 s break, sensitivity changes) can be exercised with a scripted
// detector too.
#pragma once

#include <functional>
#include <memory>
#include <span>

#include "base/errors/error.h"
#include "sherpa/vad.h"

namespace ombrel::vad {

class SpeechDetector {
 public:
  virtual ~SpeechDetector() = default;
  // The first failure of a running model stops the detector; it is returned again by every
  // later call.
  virtual base::Error AcceptWaveform(std::span<const float> samples) = 0;
  // Speech is under way.
  virtual bool Detected() const = 0;
  // Finished speech segments are waiting in the detector's queue.
  virtual bool HasFinishedSegments() const = 0;
  // Drops every waiting finished segment.
  virtual void DropFinishedSegments() = 0;
  // Forgets everything: queue, segment under way, model state.
  virtual void Reset() = 0;
};

using DetectorFactory =
    std::function<base::Result<std::unique_ptr<SpeechDetector>>(const sherpa::VadConfig&)>;

// Detectors of the speech runtime (Silero).
DetectorFactory SherpaDetectorFactory();

}  // namespace ombrel::vad
