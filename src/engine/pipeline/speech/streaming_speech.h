// What the streaming session asks of speech output: to switch the speech loop's streaming mode
// and read it, to speak a command reply of the spoken copy and a held question, and to stop
// what is spoken when streaming ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class StreamingSpeech {
 public:
  virtual void setStreamingSpeechMode(bool on) = 0;
  virtual bool streamingEnabled() = 0;
  virtual void speakRequest(TTSRequest request) = 0;
  // In the response locale.
  virtual std::string commandSpokenCopy(const std::string& key,
                                        const std::vector<std::string>& args = {}) = 0;
  virtual void streamingQuestionSpeech(const std::string& question, const std::string& requestID,
                                       const std::optional<base::Context>& requestCtx,
                                       std::shared_ptr<fillerQualificationLease> qualification,
                                       const std::string& commandID) = 0;
  virtual void CancelSpeech() = 0;

 protected:
  ~StreamingSpeech() = default;
};

}  // namespace ombrel::engine
