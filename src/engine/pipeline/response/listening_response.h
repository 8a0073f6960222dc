// What the listening stage asks of the response stage, whose questions it answers: where a
// heard yes or no goes (the always-confirm wait's own queue, or the shared one) and the running
// sequence's state and its answer queue. "Locked": the caller holds mu.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/pipeline/core/queue.h"
#include "engine/records/sequence_records.h"

namespace ombrel::engine {

class ListeningResponse {
 public:
  virtual std::shared_ptr<LoopQueue<bool>> confirmationRepliesLocked() const = 0;
  virtual bool sendSharedConfirmation(bool confirmed) = 0;
  virtual const std::optional<SequenceState>& sequenceStateLocked() const = 0;
  virtual bool sequenceRunEndedLocked() const = 0;
  virtual bool sendSequenceAnswer(const std::string& answer) = 0;

 protected:
  ~ListeningResponse() = default;
};

}  // namespace ombrel::engine
