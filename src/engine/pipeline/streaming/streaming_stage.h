// The streaming session, a stage of the pipeline: streaming requests, the engine state they
// move, and clarification questions. It owns the coordinator of streaming requests and the
// expiry timers of held questions; command resolution, response handling and the system
// assistant run their streaming commands through the operations below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "base/time/clock.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/records/engine_state.h"
#include "engine/gateway/client.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/streaming/core_streaming.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/streaming/resolution_streaming.h"
#include "engine/pipeline/streaming/response_streaming.h"
#include "engine/pipeline/listening/streaming_listening.h"
#include "engine/pipeline/streaming/streaming_request.h"
#include "engine/pipeline/resolution/streaming_resolution.h"
#include "engine/pipeline/streaming/system_streaming.h"
#include "engine/pipeline/response/streaming_response.h"
#include "engine/pipeline/speech/streaming_speech.h"

namespace ombrel::engine {

class CoreStage;

class StreamingStage : public CoreStreaming,
                       public ResolutionStreaming,
                       public ResponseStreaming,
                       public SystemStreaming {
 public:
  // A system request's streaming resolve: its transport context and ordinal.
  using streamingSystemResolve = ::ombrel::engine::streamingSystemResolve;

 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of every stage but the core it holds only what it asks.
  // Of the shared context it uses the runtime only.
  StreamingStage(PipelineRuntime& ctx, PipelineLocks& locks, EngineRun& run, CoreStage& core)
      : ctx_(ctx), locks_(locks), run_(run), core_(core) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(listening_, resolution_, response_, speech_), stages...);
  }
  StreamingStage(const StreamingStage&) = delete;
  StreamingStage& operator=(const StreamingStage&) = delete;

  // The public operations of the same names on Pipeline, which forwards to these.
  void SetStreamingResponsesEnabled(bool enabled);
  base::Error CancelStreamingRequest(const std::string& requestID);
  std::vector<StreamingQuestion> PendingStreamingQuestions();
  base::Error ArmStreamingClarification(const std::string& clarificationID);
  base::Error SubmitStreamingClarification(const std::string& clarificationID,
                                           const std::string& answer);
  base::Error CancelStreamingClarification(const std::string& clarificationID);

  // The coordinator, made on first use under mu; never call it with mu held.
  streamingCoordinatorRef streamingCoordinator() override;
  // False when the command must not proceed (the live queue is full).
  bool prepareStreamingOperation(const std::string& transcript,
                                 const naturalCommandRef& op) override;
  // The resolve slot of a streaming request: (transport context, ordinal | bit 63).
  std::pair<base::Context, uint64_t> beginStreamingResolve(const streamingRequestRef& r) override;
  streamingRequestRef streamingRequestForSequence(uint64_t sequence) override;
  bool streamingSequenceStillCurrent(uint64_t sequence) override;
  void finishStreamingRequest(const streamingRequestRef& r) override;
  base::Result<gateway::AIResponse> streamNaturalCommand(
      const base::Context& ctx, const std::shared_ptr<gateway::Client>& client,
      const naturalCommandRef& op, std::chrono::nanoseconds budget,
      gateway::ResolveRequest req) override;
  // May this command act now; waits while a newer request is still unrouted.
  bool streamingActionAllowed(const naturalCommandRef& op) override;
  void emitStreamingResult(const streamingRequestRef& r, const std::string& status,
                           const gateway::AIResponse* response) override;
  void cancelStreamingActions() override;
  // Every streaming request and held question ends; the session stays usable.
  void cancelAllStreamingRequests() override;
  void invalidateStreamingSession() override;
  void replaceRejectedStreamingTurn(const naturalCommandRef& op,
                                    const std::string& commandID) override;
  streamingSystemResolve beginStreamingSystemResolve(const std::string& transcript,
                                                     gatewayResolveAuthority authority) override;
  // Clarification questions (streaming_questions.cpp).
  bool holdStreamingClarification(const naturalCommandRef& op,
                                  const gateway::AIResponse& r) override;
  // The command is a streaming request made to answer a clarification question.
  bool answersStreamingClarification(const naturalCommandRef& op) override;
  bool routeStreamingClarificationAnswer(const std::string& transcript) override;

  // A command reply of the spoken copy, tied to the streaming request (its ID, its context,
  // priority 1) and the command's filler-qualification lease; returns its text.
  std::string speakStreamingCopy(const naturalCommandRef& op, const std::string& key) override;

  // For stages that move the state for a streaming command themselves (composite execution,
  // quick react, always-confirm): under the coordinator lock, then mu, decide sees the current
  // state and returns the state to enter, or none to refuse. A streaming command may only move
  // the state while streaming is on, its request is alive, and it owns no revision or the
  // current one; the request then records the new state and revision. Without a streaming
  // request only decide applies. Returns the new revision, 0 when nothing changed; the
  // transition is emitted after the locks.
  uint64_t transitionStateUnderStreamingRequest(
      const naturalCommandRef& op,
      const std::function<std::optional<EngineState>(EngineState)>& decide) override;

 private:
  PipelineRuntime& ctx_;
  PipelineLocks& locks_;
  EngineRun& run_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<StreamingListening> listening_;
  StageLink<StreamingResolution> resolution_;
  StageLink<StreamingResponse> response_;
  StageLink<StreamingSpeech> speech_;
  // The tests' one way in.
  friend class StreamingStageTestPeer;

  streamingCoordinatorRef streamingCoord;  // mu; set once
  // Each held question's expiry timer (streamingTimersMu); stopped with the pipeline.
  std::mutex streamingTimersMu;
  std::vector<base::Timer> streamingQuestionTimers;

  void startStreamingRequestWatcher(const streamingRequestRef& r, bool releaseState);
  // Records the lane; false when the request can no longer proceed.
  bool routeStreamingRequest(const streamingRequestRef& r, std::string_view lane);
  void releaseStreamingStateRevision(EngineState s, uint64_t revision);
  void cancelRemoteStreamingRequest(const std::string& requestID);
  void emitStreamingQuestion(const StreamingQuestion& question, const std::string& status);
  void expireSupersededStreamingQuestions();
};

}  // namespace ombrel::engine
