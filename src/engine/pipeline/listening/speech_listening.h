// What the speech stage, which runs after it, asks of the listening stage: whether a command's
// authority still holds as routing sees it, whether someone is talking (speech waits for the
// push-to-talk key), and that speech is playing (so capture knows the echo for what it is).
#pragma once

#include "engine/pipeline/core/records.h"

namespace ombrel::engine {

class SpeechListening {
 public:
  virtual bool authorityUnchanged(const gatewayResolveAuthority& authority) = 0;
  // Takes the read side of mu.
  virtual vadSampleFlags currentVADSampleFlags() = 0;
  // The caller holds the write side of mu.
  virtual void setTTSPlayingLocked(bool playing) = 0;

 protected:
  ~SpeechListening() = default;
};

}  // namespace ombrel::engine
