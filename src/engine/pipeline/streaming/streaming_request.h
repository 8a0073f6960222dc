// The records of streaming sessions in the pipeline: one streamingRequest per natural command
// while streaming responses are on, the clarification questions the gateway asks, and the
// coordinator that numbers, orders and keeps them. Every mutable field is guarded by the
// coordinator's lock, except the request's fixed identity (id, ordinal, ctx, cancel).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "engine/records/command_events.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/records/records.h"
#include "engine/pipeline/resolution/natural_command.h"

namespace ombrel::engine {

inline constexpr size_t kStreamingMaxLiveRequests = 8;
inline constexpr size_t kStreamingMaxPendingQuestions = 8;
// A streaming resolve sequence is the request's ordinal with this bit set; REST slot numbers
// never have it.
inline constexpr uint64_t kStreamingSequenceBit = uint64_t{1} << 63;

inline constexpr std::string_view kStreamingLaneUnknown = "unknown";
inline constexpr std::string_view kStreamingLaneAction = "action";
inline constexpr std::string_view kStreamingLaneLookup = "lookup";
inline constexpr std::string_view kStreamingLaneCommunication = "communication";

struct streamingRequest {
  std::string id;
  uint64_t ordinal = 0;
  base::Context ctx = base::Context::Background();  // ends the request everywhere
  base::CancelFunc cancel;
  base::CancelFunc transportCancel;  // the current resolve attempt's context
  // The command. Cleared once the request's context has ended, so the operation and its
  // request do not keep each other alive.
  naturalCommandRef operation;
  std::string question;  // the transcript as said or typed
  std::string profileID;
  std::string lane{kStreamingLaneUnknown};
  EngineState state = EngineState::kProcessing;
  uint64_t stateRevision = 0;  // the pipeline revision it owns; 0 for none
  bool terminal = false;
  bool actionInterrupted = false;
  gateway::ResolveRequest request;  // the request last sent for it
  std::string clarificationID;      // only on a request made for an answer
  std::string clarificationAnswer;

  bool live() const { return !terminal && !ctx.IsDone(); }
};

using streamingRequestRef = std::shared_ptr<streamingRequest>;

struct streamingPendingQuestion {
  StreamingQuestion view;
  streamingRequestRef request;
  base::WallTime expires;
};

struct streamingCoordinator {
  std::mutex mu;
  bool enabled = false;
  uint64_t next = 0;          // the last ordinal handed out
  uint64_t latestAction = 0;  // the highest ordinal routed to the action lane
  std::map<uint64_t, streamingRequestRef> requests;
  std::map<std::string, streamingPendingQuestion> questions;
  // A broadcast: fired by cancelling it and putting a fresh one in its place.
  base::CancelableContext changed = base::WithCancel(base::Context::Background());
  std::string spokenQuestion;  // the armed question's clarification ID

  void fireChangedLocked() {
    changed.cancel();
    changed = base::WithCancel(base::Context::Background());
  }
  // The entry for the request's ordinal is still this request.
  bool holdsLocked(const streamingRequestRef& r) const {
    auto it = requests.find(r->ordinal);
    return it != requests.end() && it->second == r;
  }
  bool questionPendingForLocked(const streamingRequestRef& r) const {
    for (const auto& [id, q] : questions) {
      if (q.request == r) return true;
    }
    return false;
  }
};

using streamingCoordinatorRef = std::shared_ptr<streamingCoordinator>;

}  // namespace ombrel::engine
