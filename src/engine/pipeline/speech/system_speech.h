// What the system assistant asks of speech output: to speak its replies, to stop what is
// spoken, and whether speech streams (its cloud request then streams too).
#pragma once

#include "engine/records/tts_request.h"

namespace ombrel::engine {

class SystemSpeech {
 public:
  virtual void speakRequest(TTSRequest request) = 0;
  virtual void CancelSpeech() = 0;
  virtual bool streamingEnabled() = 0;

 protected:
  ~SystemSpeech() = default;
};

}  // namespace ombrel::engine
