// What the streaming session asks of the response stage: the execution owner, whose lease a
// streaming action runs under and whose cancel ends it, and a reply request stamped for a
// command (its filler-qualification lease and command ID).
#pragma once

#include <memory>

#include "engine/execution/execution_lease.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class StreamingResponse {
 public:
  virtual const std::shared_ptr<ActionExecutionOwner>& executionOwner() const = 0;
  virtual TTSRequest operationSpeechRequest(const naturalCommandRef& op, TTSRequest request) = 0;

 protected:
  ~StreamingResponse() = default;
};

}  // namespace ombrel::engine
