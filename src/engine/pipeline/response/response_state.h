// Response handling's record: the execution owner, composite cancellation, confirmations, the
// running and queued sequences and the recent action history.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "engine/execution/execution_lease.h"
#include "engine/gateway/resolve_records.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/records/resolve_result.h"
#include "engine/records/sequence_records.h"

namespace ombrel::engine {

struct ResponseState {
  // Hands out the execution lease, so only one command acts at a time.
  const std::shared_ptr<ActionExecutionOwner> actionExecutionOwner = ActionExecutionOwner::New();

  // Composites.
  LoopQueue<Signal> compositeCancelCh{1};
  std::atomic<uint64_t> compositeCancellationGeneration{0};

  // Confirmations.
  LoopQueue<bool> confirmCh{1};
  // The always-confirm wait's reply queue when it brings its own (mu); else confirmCh.
  std::shared_ptr<LoopQueue<bool>> confirmationReplies;
  std::mutex confirmationMu;            // serialises setting up confirmations
  base::CancelFunc confirmationCancel;  // mu
  std::chrono::nanoseconds alwaysConfirmTimeout{std::chrono::seconds(10)};

  // Sequences (mu). The confirmation queue is shared with the sequence runner, which reads
  // the answers.
  const std::shared_ptr<base::Channel<std::string>> seqConfirmCh =
      std::make_shared<base::Channel<std::string>>(1);
  base::CancelFunc seqCancel;
  std::optional<SequenceState> seqState;
  // A sequence triggered in "queue" mode while another ran, with the authorities it was
  // triggered under; oldest first.
  struct queuedSequence {
    std::string sequenceID;
    std::vector<gatewayResolveAuthority> authorities;
  };
  std::vector<queuedSequence> seqQueue;
  // The lease of the running sequence.
  std::shared_ptr<ActionExecutionLease> seqExecution;

  // What ran last and recently (mu).
  std::optional<PreviousActionContext> lastActionContext;
  static constexpr size_t kActionHistoryLimit = 20;
  std::vector<gateway::HistoryEntry> actionHistory;
};

}  // namespace ombrel::engine
