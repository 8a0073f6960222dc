// What the core asks of the listening stage: the loops it launches, the capture it starts and
// stops, what a snapshot of the engine reports (the transcript, the wake word's gate) and the
// listening state a profile change resets. "Locked": the caller holds mu.
#pragma once

#include <memory>
#include <string>

#include "engine/interfaces/speech_input.h"
#include "engine/interfaces/vision.h"

namespace ombrel::engine {

class CoreListening {
 public:
  // Start and stop.
  virtual std::string CaptureDeviceID() = 0;
  virtual void installAudioCallback(const std::shared_ptr<AudioCapture>& target) = 0;
  virtual void runVADLoop() = 0;
  virtual void runController() = 0;
  virtual void stopVisualizer() = 0;
  virtual std::shared_ptr<SniperHandler> GetSniperHandler() = 0;

  // The snapshot and the profile's reset.
  virtual const std::string& partialTextLocked() const = 0;
  virtual const std::string& finalTextLocked() const = 0;
  virtual bool kwsGatedLocked() const = 0;
  virtual bool wakeWordFollowUpOpenLocked() const = 0;
  virtual void rearmWakeWord() = 0;
  virtual void resetProfilePTTInputLocked() = 0;

 protected:
  ~CoreListening() = default;
};

}  // namespace ombrel::engine
