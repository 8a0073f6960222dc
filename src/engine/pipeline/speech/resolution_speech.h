// What command resolution asks of speech output: its command replies of the spoken copy, spoken
// plainly or as quick react's announcement (streamed, or stamped for the player it plays on),
// whether speech streams, a streaming command's thinking filler, and the filler-qualification
// harness a command reports to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/concurrency/context.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class FillerQualification;

class ResolutionSpeech {
 public:
  // In the response locale.
  virtual std::string commandSpokenCopy(const std::string& key,
                                        const std::vector<std::string>& args = {}) = 0;
  virtual void speakCopy(const std::string& key, const std::vector<std::string>& args = {}) = 0;
  virtual void Speak(const std::string& text) = 0;
  virtual bool streamingEnabled() = 0;
  // Waits for the end.
  virtual void speakStreamingRequest(const base::Context& ctx, TTSRequest request) = 0;
  virtual TTSRequest stampTTSRequest(TTSRequest request) = 0;
  virtual std::function<void()> startThinkingProgress(const base::Context& ctx,
                                                      const std::string& commandID, bool detach,
                                                      std::function<bool()> stillCurrent) = 0;
  // None outside a qualification run.
  virtual std::shared_ptr<FillerQualification> currentFillerQualification() = 0;

 protected:
  ~ResolutionSpeech() = default;
};

}  // namespace ombrel::engine
