// Test access to the pipeline's streaming sessions and clarification questions.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/streaming/streaming_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/fakes/response_fakes.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineStreamingPeer : PipelineTestAccess {
 public:
  explicit PipelineStreamingPeer(Pipeline& p) : p_(p) {}

  uint64_t SetState(EngineState s) { return coreOf(p_).setState(s); }
  EngineState State() { return listeningOf(p_).currentPipelineState(); }

  // A command prepared as the speech-event controller would; owns the current "processing"
  // when the pipeline is in it.
  naturalCommandRef Prepare(const std::string& text) {
    return resolutionOf(p_).prepareNaturalCommandWithProcessingOwnership(text, true);
  }
  bool Route(const naturalCommandRef& op, std::string_view lane) {
    return StreamingStageTestPeer::routeStreamingRequest(streamingOf(p_), op->streaming, lane);
  }
  bool ActionAllowed(const naturalCommandRef& op) {
    return streamingOf(p_).streamingActionAllowed(op);
  }
  void Finish(const naturalCommandRef& op) { resolutionOf(p_).finishStreamingResolve(op); }
  void SetStateFor(const naturalCommandRef& op, EngineState s) { resolutionOf(p_).setStateForOperation(op, s); }
  void Gateway(const std::string& text, const naturalCommandRef& op) {
    resolutionOf(p_).resolveViaGatewayForOperation(text, op);
  }
  bool Hold(const naturalCommandRef& op, const gateway::AIResponse& r) {
    return streamingOf(p_).holdStreamingClarification(op, r);
  }
  bool SpokenAnswer(const std::string& text) {
    return streamingOf(p_).routeStreamingClarificationAnswer(text);
  }
  bool SpokenAnswerRoutedByController() {
    auto routing = listeningOf(p_).currentRouting();
    return routing->routeStreamingClarificationAnswer != nullptr;
  }
  // The registered request under an ordinal, if any.
  streamingRequestRef Registered(uint64_t ordinal) {
    streamingCoordinatorRef c = streamingOf(p_).streamingCoordinator();
    std::lock_guard lk(c->mu);
    auto it = c->requests.find(ordinal);
    return it == c->requests.end() ? nullptr : it->second;
  }
  std::string Lane(const streamingRequestRef& r) {
    streamingCoordinatorRef c = streamingOf(p_).streamingCoordinator();
    std::lock_guard lk(c->mu);
    return r->lane;
  }
  // What a push-to-talk press or a capture change does to work in flight.
  void CancelPendingWork() { resolutionOf(p_).cancelPendingGatewayResolveWork(); }
  void Replace(const naturalCommandRef& op, const std::string& id) {
    streamingOf(p_).replaceRejectedStreamingTurn(op, id);
  }
  StreamingStage::streamingSystemResolve SystemResolve(const std::string& text) {
    return streamingOf(p_).beginStreamingSystemResolve(
        text, resolutionOf(p_).captureGatewayResolveAuthorityWithToken(true));
  }
  void Result(const naturalCommandRef& op, const std::string& status) {
    streamingOf(p_).emitStreamingResult(op->streaming, status, nullptr);
  }
  std::shared_ptr<actionExecutionLease> Lease(const naturalCommandRef& op) {
    return responseOf(p_).beginActionExecution(op, {}).first;
  }
  uint64_t BeginComposite(const naturalCommandRef& op) {
    return ResponseStageTestPeer::beginCompositeExecution(responseOf(p_), op, {op->Authority});
  }
  // Hands a gateway answer to the response dispatch as the cloud resolve would.
  void Dispatch(const naturalCommandRef& op, gateway::AIResponse& r) {
    ResponseStageTestPeer::handleAIResponseWithTTSContextForOperation(responseOf(p_), r, "shoot it", std::nullopt, {},
                                                  op->Authority, op);
  }
  // An utterance as the voice-activity loop hands it to the controller: its start, then its
  // end with the transcript; the running controller takes both.
  void Say(const std::string& text) {
    ListeningStageTestPeer::notifySpeechStart(listeningOf(p_));
    speechCapture c = ListeningStageTestPeer::speechCaptureMetadata(listeningOf(p_));
    c.result.Text = text;
    c.result.Confidence = 0.9f;
    c.completedAt = ctxOf(p_).clock.Now();
    ListeningStageTestPeer::enqueueSpeechEvent(listeningOf(p_), speechEvent{speechEventType::kSpeechEnded, std::move(c)});
  }
  bool Confirm(const std::string& actionID, const naturalCommandRef& op) {
    return ResponseStageTestPeer::waitForAlwaysConfirm(responseOf(p_), actionID, op);
  }
  uint64_t Revision() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).stateRevision;
  }
  // What the system assistant would decide about yes and no.
  void SetYesNoDecision() {
    speechRoutingHandoffs r = *listeningOf(p_).currentRouting();
    r.systemConfirmationDecision = testing::YesNoDecision;
    p_.SetSpeechRoutingHandoffs(std::move(r));
  }
  void SetQuickReactWindow(std::chrono::nanoseconds window) {
    std::unique_lock lk(locksOf(p_).mu);
    ResolutionStageTestPeer::quickReactCancelWindow(resolutionOf(p_)) = window;
  }
  // With streaming on, speech waits in the speech coordinator.
  std::optional<TTSRequest> NextSpeech() { return SpeechStageTestPeer::speechCoordinator(speechOf(p_)).pop(); }
  void WaitTasks() { runOf(p_).tasks.Wait(); }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
