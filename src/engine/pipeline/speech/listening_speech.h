// What the listening stage asks of speech output: to stop what is spoken when the user talks
// over it, the filler-qualification harness a capture reports to, and whether speech streams.
#pragma once

#include <memory>

namespace ombrel::engine {

class FillerQualification;

class ListeningSpeech {
 public:
  virtual void CancelSpeech() = 0;
  virtual std::shared_ptr<FillerQualification> currentFillerQualification() = 0;
  virtual bool streamingEnabled() = 0;

 protected:
  ~ListeningSpeech() = default;
};

}  // namespace ombrel::engine
