#include "app/voiceengine/devices/device_tests.h"

#include <algorithm>

#include "engine/pipeline/listening/speech_capture.h"

namespace ombrel::app {

int64_t deviceTestVADSensitivity(int64_t requested, bool performanceMode) {
  int64_t s = std::clamp<int64_t>(requested, 0, 150);
  if (performanceMode) s = std::max<int64_t>(s - 20, 10);
  return s;
}

bool processVADInFrames(engine::VADEngine& detector, engine::SampleSpan samples, int64_t frameSize) {
  if (samples.empty()) return false;
  if (frameSize <= 0 || static_cast<size_t>(frameSize) >= samples.size()) return detector.Process(samples);
  bool speech = false;
  for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(frameSize)) {
    const size_t n = std::min(static_cast<size_t>(frameSize), samples.size() - at);
    speech = detector.Process(samples.subspan(at, n)) || speech;
  }
  return speech;
}

std::string betterSTTCandidate(std::string_view a, std::string_view b) {
  // The engine's own rule for a recording's final text against its last partial.
  return engine::chooseBetterTranscript(std::string(a), std::string(b));
}

}  // namespace ombrel::app
