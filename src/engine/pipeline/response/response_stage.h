// Response handling, a stage of the pipeline: binding execution, command outcomes and the
// action log, the execution lease, the handlers of gateway answers, always-confirm, local
// execution and its commit, composites, sequences and reply caching. It owns the execution
// owner, composite cancellation, confirmations, the running and queued sequences and the
// recent action history; the other stages act through the operations below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/pipeline/core/context.h"
#include "engine/pipeline/core/engine_parts.h"
#include "engine/pipeline/core/stage_link.h"
#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "engine/records/engine_state.h"
#include "engine/execution/execution_lease.h"
#include "engine/gateway/records/resolve_records.h"
#include "engine/pipeline/core/queue.h"
#include "engine/pipeline/core/records.h"
#include "engine/pipeline/listening/transcript_ready.h"
#include "engine/pipeline/resolution/natural_command.h"
#include "engine/pipeline/response/action_log_response_tracker.h"
#include "engine/pipeline/response/binding_execution.h"
#include "engine/pipeline/response/core_response.h"
#include "engine/pipeline/response/listening_response.h"
#include "engine/pipeline/response/resolution_response.h"
#include "engine/pipeline/response/streaming_response.h"
#include "engine/pipeline/response/system_response.h"
#include "engine/pipeline/resolution/response_resolution.h"
#include "engine/pipeline/streaming/response_streaming.h"
#include "engine/pipeline/speech/response_speech.h"
#include "engine/pipeline/speech/tts_variant_request_context.h"
#include "engine/records/resolve_result.h"
#include "engine/records/sequence_records.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

class CoreStage;

class ResponseStage : public CoreResponse,
                      public ListeningResponse,
                      public ResolutionResponse,
                      public StreamingResponse,
                      public SystemResponse {
 public:
  // Built with the context and the parts it uses; the pipeline wires its links to the other
  // stages once every stage is built (wire).
  // Of the listening stage it reads only the transcript's time, and of the others but the core
  // it holds only what it asks.
  // Of the shared context it uses the runtime and reads the profile configuration.
  ResponseStage(PipelineRuntime& ctx, const ProfileState& profile, PipelineLocks& locks,
                EngineRun& run, CommandComponents& components, CoreStage& core)
      : ctx_(ctx), profile_(profile), locks_(locks), run_(run), components_(components),
        core_(core) {}
  // The wiring step: binds each link, in this order, to the face of the stage at its place.
  template <class... Stages>
  void wire(Stages&... stages) {
    BindLinks(std::tie(transcript_, resolution_, speech_, streaming_), stages...);
  }
  ResponseStage(const ResponseStage&) = delete;
  ResponseStage& operator=(const ResponseStage&) = delete;
  // The public operations of the same names on Pipeline, which forwards to these.
  void CancelSequence() override;
  std::shared_ptr<base::Channel<std::string>> SequenceConfirmCh() { return seqConfirmCh; }

  // What the other stages read and answer. "Locked": the caller holds mu.
  const std::shared_ptr<ActionExecutionOwner>& executionOwner() const override {
    return actionExecutionOwner;
  }

  // Cancels the pause of a running composite.
  void cancelCompositeDelay() override { compositeCancelCh.TrySend(Signal{}); }

  // The always-confirm wait's own reply queue, if it brought one; else answers go to
  // sendSharedConfirmation.
  std::shared_ptr<LoopQueue<bool>> confirmationRepliesLocked() const override {
    return confirmationReplies;
  }
  bool sendSharedConfirmation(bool confirmed) override { return confirmCh.TrySend(confirmed); }
  const std::optional<SequenceState>& sequenceStateLocked() const override { return seqState; }

  // The running sequence's lease: live, or ended.
  bool sequenceRunLiveLocked() const override {
    return seqExecution && !seqExecution->Context().IsDone();
  }
  bool sequenceRunEndedLocked() const override { return seqExecution && seqExecution->Context().IsDone(); }
  bool sendSequenceAnswer(const std::string& answer) override { return seqConfirmCh->TrySend(answer); }

  // Drops the running and queued sequences' state; returns the running one's cancel.
  base::CancelFunc clearSequenceWorkLocked() override {
    seqState.reset();
    seqQueue.clear();
    return std::exchange(seqCancel, nullptr);
  }
  const std::vector<gateway::HistoryEntry>& actionHistoryLocked() const override {
    return actionHistory;
  }
  const std::optional<PreviousActionContext>& lastActionContextLocked() const override {
    return lastActionContext;
  }
  void forgetLastActionLocked() override { lastActionContext.reset(); }

  // Command outcomes and action-log records (outcomes.cpp).
  std::chrono::nanoseconds elapsedOutcome(std::chrono::system_clock::time_point start) override;

  // Execution lease for a command (action_execution.cpp).
  std::pair<std::shared_ptr<actionExecutionLease>, std::vector<gatewayResolveAuthority>>
  beginActionExecution(const naturalCommandRef& op,
                       const std::vector<gatewayResolveAuthority>& authorities) override;

  // Response handlers (dispatch.cpp, single_action.cpp, unverified_action.cpp,
  // always_confirm.cpp, outcomes.cpp).
  // Every response handler: (response, transcript, reply request, latency ms, operation,
  // authorities); the response's learned rules and the authorities are changed in place.
  using aiResponseHandler = void (ResponseStage::*)(gateway::AIResponse&, const std::string&,
                                               TTSRequest, int64_t, const naturalCommandRef&,
                                               std::vector<gatewayResolveAuthority>&);
  void installResponseHandling();

  // A terminal outcome, with no tracker or with the tracker holding its reply.
  void appendTerminalCommandOutcomeWithResponse(const std::string& transcript,
                                                const std::string& source,
                                                const naturalCommandRef& op,
                                                const std::string& outcome,
                                                const std::string& errorCategory) override;
  void appendTerminalCommandOutcomeWithResponse(
      const std::string& transcript, const std::string& source, const naturalCommandRef& op,
      const std::string& outcome, const std::shared_ptr<actionLogResponseTracker>& tracker,
      const std::string& errorCategory);

  // Local command execution (local_execution.cpp, local_commit.cpp).
  // Admits, confirms and performs a local result; every outcome goes to state, speech, the
  // action log and the guided-command observer.
  void executeCommandForOperation(const std::string& transcript, const naturalCommandRef& op,
                                  std::vector<gatewayResolveAuthority> authorities,
                                  const ResolveResult& result) override;

  // A reply request stamped for the operation (filler qualification, command ID).
  TTSRequest operationSpeechRequest(const naturalCommandRef& op, TTSRequest request) override;

  // Joins the two halves of a composite's input summary and of its display name.
  static constexpr const char* kCompositeJoin = " \u2192 ";

 private:
  PipelineRuntime& ctx_;
  const ProfileState& profile_;
  PipelineLocks& locks_;
  EngineRun& run_;
  CommandComponents& components_;
  // The stages this one calls.
  CoreStage& core_;
  StageLink<const TranscriptReadyTime> transcript_;
  StageLink<ResponseResolution> resolution_;
  StageLink<ResponseSpeech> speech_;
  StageLink<ResponseStreaming> streaming_;
  // The tests' one way in.
  friend class ResponseStageTestPeer;

  // Hands out the execution lease, so only one command acts at a time.
  const std::shared_ptr<ActionExecutionOwner> actionExecutionOwner = ActionExecutionOwner::New();

  // Composites.
  LoopQueue<Signal> compositeCancelCh{1};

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
  std::shared_ptr<actionExecutionLease> seqExecution;

  // What ran last and recently (mu).
  std::optional<PreviousActionContext> lastActionContext;
  static constexpr size_t kActionHistoryLimit = 20;
  std::vector<gateway::HistoryEntry> actionHistory;

  // Steps of this stage only.
  // Binding execution over a copy of the profile's bindings, mappings and timings, taken under
  // mu (new_binding_execution.cpp).
  BindingExecution newBindingExecution();
  int64_t transcriptReadyLatencyMs();
  ActionLogEntry newActionLogEntryWithCommandID(const std::string& phrase,
                                                const std::string& resolvedAction,
                                                const std::string& source, bool success,
                                                int64_t fallbackLatencyMs,
                                                const std::string& commandID);
  void appendActionLogEntry(const ActionLogEntry& entry);
  void appendActionLogEntryWithResponse(const std::shared_ptr<actionLogResponseTracker>& tracker,
                                        ActionLogEntry entry);
  void recordSuccessfulActionContext(const std::string& phrase, const std::string& actionID,
                                     const std::string& source,
                                     std::chrono::system_clock::time_point executedAt);
  gatewayResolveAuthority handleAIResponseWithTTSContextForOperation(
      gateway::AIResponse& response, const std::string& transcript,
      std::optional<int64_t> latencyMs, const ttsVariantRequestContext& speech,
      gatewayResolveAuthority authority, const naturalCommandRef& op);
  void correlateNaturalCommandOperation(const naturalCommandRef& op,
                                        const gateway::AIResponse& response);
  void handleNoopAIResponse(gateway::AIResponse& r, const std::string& transcript,
                            TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                            std::vector<gatewayResolveAuthority>& authorities);
  void handleCommunicationAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                     TTSRequest request, int64_t latencyMs,
                                     const naturalCommandRef& op,
                                     std::vector<gatewayResolveAuthority>& authorities);
  void handleLookupAIResponse(gateway::AIResponse& r, const std::string& transcript,
                              TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                              std::vector<gatewayResolveAuthority>& authorities);
  void handleCompositeAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                 TTSRequest request, int64_t latencyMs,
                                 const naturalCommandRef& op,
                                 std::vector<gatewayResolveAuthority>& authorities);
  void handleMultiActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                   TTSRequest request, int64_t latencyMs,
                                   const naturalCommandRef& op,
                                   std::vector<gatewayResolveAuthority>& authorities);
  void handleSingleActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                    TTSRequest request, int64_t latencyMs,
                                    const naturalCommandRef& op,
                                    std::vector<gatewayResolveAuthority>& authorities);
  void handleDynamicActionAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                     TTSRequest request, int64_t latencyMs,
                                     const naturalCommandRef& op,
                                     std::vector<gatewayResolveAuthority>& authorities);
  void handleUnverifiedAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                  TTSRequest request, int64_t latencyMs,
                                  const naturalCommandRef& op,
                                  std::vector<gatewayResolveAuthority>& authorities);
  void answerOnlyAIResponse(const std::string& action, bool alwaysSpeak,
                            const gateway::AIResponse& r, const std::string& transcript,
                            TTSRequest request, int64_t latencyMs, const naturalCommandRef& op,
                            const std::vector<gatewayResolveAuthority>& authorities);
  void handleUnknownSingleAction(const std::string& actionID, const std::string& transcript,
                                 const naturalCommandRef& op);
  void handleUnverifiedKeyCombo(const std::vector<std::string>& keys,
                                const std::string& transcript, const std::string& description,
                                int64_t latencyMs, double confidence, const std::string& reasoning,
                                const std::string& replyText, const std::string& ruleType,
                                const naturalCommandRef& op, bool learningAllowed,
                                const std::vector<gatewayResolveAuthority>& authorities);
  bool saveUnverifiedLearnedRuleForAuthority(const std::string& transcript,
                                             const std::vector<std::string>& keys,
                                             const std::string& ruleType, bool learningAllowed,
                                             double confidence, const std::string& replyText,
                                             const gatewayResolveAuthority& a);
  bool singleActionTTSAfterExecution();
  bool allowUnverifiedActions();

  // The handlers' tracker: it publishes later replies when the logger can update entries.
  std::shared_ptr<actionLogResponseTracker> newCommandResponseTracker();
  void applyNaturalCommandOperation(ActionLogEntry* entry, const naturalCommandRef& op,
                                    bool measureTimeToAction);

  // Always-confirm actions (always_confirm.cpp): true when the caller may execute.
  bool waitForAlwaysConfirm(const std::string& actionID, const naturalCommandRef& op);
  void drainConfirmChannel();

  // True when the action ran without error and the command was current when its reply was
  // arranged. deferTTS leaves the reply to the commit after success.
  bool executeCommandNowWithLocalTTSDeferralForOutcome(
      const std::string& transcript, bool deferTTS, const naturalCommandRef& op,
      std::vector<gatewayResolveAuthority> authorities, const ResolveResult& result);

  // A non-composite result by its action type, under the lease: the receipt's name and input
  // summary, and the error.
  BindingExecution::Result executeLocalResultByType(
      const ResolveResult& result, BindingExecution& execution,
      const std::shared_ptr<actionExecutionLease>& lease);

  // Under the write side of mu; the oldest row goes first once the history is full.
  void appendActionHistory(const std::string& phrase, const std::string& action,
                           const std::string& source);
  std::vector<gateway::HistoryEntry> actionHistoryCopy();

  // After a successful learned-cache command (local_commit.cpp): the cache commit,
  // the variant enrichment and the reply left to it.
  void commitAndEnrichSuccessfulLocalNaturalResolution(
      const std::string& transcript, const naturalCommandRef& op, bool deferTTS,
      const std::vector<gatewayResolveAuthority>& authorities, const ResolveResult& result);
  void commitSelectedPrivateCacheEntryForOperation(const naturalCommandRef& op,
                                                   const ResolveResult& result);

  // Waits for the first fresh variant (or the channel's close) and speaks it, else the
  // fallback; dropped when the authority went stale meanwhile.
  void speakDeferredActionTTSForAuthorityWithResponse(
      std::shared_ptr<base::Channel<std::string>> texts, const std::string& fallback,
      bool longerResponses, std::shared_ptr<actionLogResponseTracker> tracker,
      gatewayResolveAuthority authority);

  // Composite actions (composite_actions.cpp, composite_responses.cpp, multi_action.cpp).
  // A gateway composite (empty own ID) or an action bound to a composite (its ID): checks,
  // confirms, executes and logs the pair, speaks the reply; clears the answer's learned rules
  // whenever they would not describe what ran.
  void handleBoundedCompositeAIResponse(gateway::AIResponse& r, const std::string& transcript,
                                        int64_t latencyMs, const naturalCommandRef& op,
                                        const std::string& ownActionID,
                                        const std::vector<std::string>& actions,
                                        std::optional<int64_t> delayMs, TTSRequest request,
                                        std::vector<gatewayResolveAuthority>& authorities);

  // Marks the authorities composite-scoped and notes the engine state and revision a refusal
  // returns from; none, with the answer's rules cleared, when the command is already stale.
  std::optional<std::pair<EngineState, uint64_t>> startCompositeResponse(
      gateway::AIResponse& r, std::vector<gatewayResolveAuthority>& authorities);

  // Every authority that is not the zero value becomes stale at the next composite
  // cancellation.
  static void scopeCompositeCancellation(std::vector<gatewayResolveAuthority>& authorities);

  // Empties compositeCancelCh, so a signal left by an earlier command cancels nothing.
  void drainCompositeCancellation();

  // The pause between the two actions: ExecutionCanceled() when the stop, a composite-cancel
  // signal or the end of the lease comes first.
  base::Error waitCompositeDelay(std::chrono::milliseconds delay,
                                 const std::shared_ptr<actionExecutionLease>& lease);

  // True when the composite's own action, or either of its two, always needs confirmation.
  bool compositeRequiresConfirmation(const std::string& compositeID, const std::string& first,
                                     const std::string& second);

  // At most one confirmation, for the first of the three IDs that needs one; true to proceed.
  bool waitForCompositeConfirmation(const std::string& compositeID, const naturalCommandRef& op,
                                    const std::string& first, const std::string& second);

  // Enters "executing" and returns its revision; 0 when the composite must not begin.
  uint64_t beginCompositeExecution(const naturalCommandRef& op,
                                   const std::vector<gatewayResolveAuthority>& authorities);

  // Runs both actions under the lease the authorities carry: (combined input summary, error).
  // A cancellation is ExecutionCanceled().
  std::pair<std::string, base::Error> executeBoundedCompositeWithReceipt(
      const std::vector<std::string>& actions, std::optional<int64_t> delayMs,
      std::vector<gatewayResolveAuthority> authorities);

  // Sequences (sequences.cpp).
  // True when the sequence was started or queued.
  bool dispatchSequenceForOperation(const std::string& sequenceID, const naturalCommandRef& op,
                                    const std::vector<gatewayResolveAuthority>& authorities);

  // The run of one started sequence, on a task of its own; it finishes the lease.
  void runSequence(std::shared_ptr<SequenceRunner> runner, SequenceRun run,
                   std::shared_ptr<actionExecutionLease> lease, EngineState dispatchState,
                   uint64_t dispatchRevision);
  void installSequenceHooks(const std::shared_ptr<actionExecutionLease>& lease,
                            const naturalCommandRef& op,
                            const std::vector<gatewayResolveAuthority>& authorities);

  // Reply caching (reply_cache.cpp).
  // Returns at once; the cache is written on a background task under the authority.
  void queueAIResponseTTSCache(const gateway::AIResponse& response, const std::string& transcript,
                               const ttsVariantRequestContext& speech,
                               const gatewayResolveAuthority& authority);

  // True when done or nothing to do; false when the authority went stale or a write failed.
  bool cacheAIResponseTTSForAuthority(const gateway::AIResponse& snapshot,
                                      const std::string& transcript, ttsVariantRequestContext c,
                                      const gatewayResolveAuthority& authority);
};

}  // namespace ombrel::engine
