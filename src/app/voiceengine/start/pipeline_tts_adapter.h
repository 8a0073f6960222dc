// The speech service the engine start hands focus capture.
#pragma once

#include <string>

#include "base/errors/error.h"

namespace ombrel::app {

class VoiceEngineService;

// The speech service of focus capture: speaks into the running pipeline's queue, or straight
// through the active engine while the engine is stopped. Reads the published pipeline, never mu.
class pipelineTTSAdapter {
 public:
  explicit pipelineTTSAdapter(VoiceEngineService* service) : service_(service) {}
  base::Error Speak(const std::string& text);
  base::Error SpeakResponse(const std::string& text) { return Speak(text); }
  // Posts one cancel; one already pending absorbs it.
  base::Error Cancel();

 private:
  VoiceEngineService* service_;
};

}  // namespace ombrel::app
