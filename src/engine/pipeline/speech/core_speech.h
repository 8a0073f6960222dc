// What the core asks of speech output: the speech loop it launches, and on stop or
// invalidation to cancel what is spoken, finish what is queued and interrupt a running
// filler-qualification harness.
#pragma once

#include <memory>

namespace ombrel::engine {

class FillerQualification;

class CoreSpeech {
 public:
  virtual void runSpeechLoop() = 0;
  virtual void CancelSpeech() = 0;
  virtual void finishQueuedSpeech() = 0;
  virtual std::shared_ptr<FillerQualification> currentFillerQualification() = 0;

 protected:
  ~CoreSpeech() = default;
};

}  // namespace ombrel::engine
