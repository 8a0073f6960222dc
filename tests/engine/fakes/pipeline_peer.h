// Test access to the pipeline's internals: the state machine's fenced operations, its
// queues and the fields other parts of the engine set.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/pipeline/listening/listening_stage_peer.h"
#include "engine/pipeline/resolution/resolution_stage_peer.h"
#include "engine/pipeline/speech/speech_stage_peer.h"
#include "engine/pipeline/response/response_stage_peer.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/pipeline_access.h"

namespace ombrel::engine {

class PipelineTestPeer : PipelineTestAccess {
 public:
  explicit PipelineTestPeer(Pipeline& p) : p_(p) {}

  // State machine.
  uint64_t SetState(EngineState s) { return coreOf(p_).setState(s); }
  bool Transition(uint64_t revision, EngineState expected, EngineState next,
                  const std::vector<gatewayResolveAuthority>& authorities = {}) {
    return coreOf(p_).transitionStateRevision(revision, expected, next, authorities);
  }
  void ReleaseProcessing(uint64_t revision) { coreOf(p_).releaseProcessingStateRevision(revision); }
  bool ProcessingCurrent(uint64_t revision) {
    return coreOf(p_).processingStateRevisionStillCurrent(revision);
  }
  uint64_t Revision() {
    std::shared_lock lk(locksOf(p_).mu);
    return runOf(p_).stateRevision;
  }
  uint64_t CompositeGeneration() { return ctxOf(p_).compositeCancellationGeneration.load(); }
  void BumpCompositeGeneration() { ctxOf(p_).compositeCancellationGeneration.fetch_add(1); }
  bool TakeRearm() { return ListeningStageTestPeer::kwsActivatedCh(listeningOf(p_)).TryReceive().has_value(); }
  bool TakeSpeechCancel() { return SpeechStageTestPeer::ttsCancelCh(speechOf(p_)).TryReceive().has_value(); }
  BindingExecution NewBindingExecution() { return ResponseStageTestPeer::newBindingExecution(responseOf(p_)); }
  // Outcomes and action-log records.
  ActionLogEntry NewEntry(const std::string& phrase, const std::string& action,
                          const std::string& source, bool success, int64_t fallbackMs,
                          const std::string& commandID = "") {
    return ResponseStageTestPeer::newActionLogEntryWithCommandID(responseOf(p_), phrase, action, source, success, fallbackMs,
                                             commandID);
  }
  void Append(const ActionLogEntry& e) { ResponseStageTestPeer::appendActionLogEntry(responseOf(p_), e); }
  void AppendWithResponse(const std::shared_ptr<actionLogResponseTracker>& t, ActionLogEntry e) {
    ResponseStageTestPeer::appendActionLogEntryWithResponse(responseOf(p_), t, std::move(e));
  }
  void RecordContext(const std::string& phrase, const std::string& id, const std::string& source) {
    ResponseStageTestPeer::recordSuccessfulActionContext(responseOf(p_), phrase, id, source, std::chrono::system_clock::now());
  }
  std::optional<PreviousActionContext> LastContext() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::lastActionContext(responseOf(p_));
  }
  void SetTranscriptReadyAt(base::WallTime t) {
    std::unique_lock lk(locksOf(p_).mu);
    ListeningStageTestPeer::transcriptReadyAt(listeningOf(p_)) = t;
  }
  void SetOutcomeNow(std::function<std::chrono::system_clock::time_point()> f) {
    ctxOf(p_).outcomeNow = std::move(f);
  }
  int64_t TranscriptLatencyMs() { return ResponseStageTestPeer::transcriptReadyLatencyMs(responseOf(p_)); }
  std::shared_ptr<actionExecutionLease> AcquireLease() {
    return ResponseStageTestPeer::actionExecutionOwner(responseOf(p_))->acquireForOrdinal(base::Context::Background(), 0);
  }

  // What a cloud resolve would send as the foreground window.
  std::string ActiveWindowTitle() { return ResolutionStageTestPeer::activeWindowTitle(resolutionOf(p_)); }

  // Fields that other parts of the engine set.
  void SetInputWarning(const std::string& w) {
    std::unique_lock lk(locksOf(p_).mu);
    runOf(p_).inputWarning = w;
  }
  void SetFollowUp(bool activated, base::MonoTime until) {
    std::unique_lock lk(locksOf(p_).mu);
    ListeningStageTestPeer::kwsActivated(listeningOf(p_)) = activated;
    ListeningStageTestPeer::wakeWordFollowUpUntil(listeningOf(p_)) = until;
  }
  void SetPTTModes(bool profile, bool system) {
    std::unique_lock lk(locksOf(p_).mu);
    ListeningStageTestPeer::profilePTTEnabled(listeningOf(p_)) = profile;
    ListeningStageTestPeer::systemPTTEnabled(listeningOf(p_)) = system;
  }
  void SetLastActionContext(const std::string& actionID) {
    std::unique_lock lk(locksOf(p_).mu);
    ResponseStageTestPeer::lastActionContext(responseOf(p_)) = PreviousActionContext{actionID, "", "", {}, "", ""};
  }
  bool HasLastActionContext() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::lastActionContext(responseOf(p_)).has_value();
  }
  // Sequences: a run the pipeline knows by ID, dispatched as a spoken trigger would.
  void AddSequence(const std::string& id, SequenceRun run) {
    std::unique_lock lk(locksOf(p_).mu);
    ctxOf(p_).seqRuns[id] = std::move(run);
  }
  bool DispatchSequence(const std::string& id) {
    return ResponseStageTestPeer::dispatchSequenceForOperation(responseOf(p_), id, nullptr, {});
  }
  std::shared_ptr<actionExecutionLease> SequenceLease() {
    std::shared_lock lk(locksOf(p_).mu);
    return ResponseStageTestPeer::seqExecution(responseOf(p_));
  }
  void SetSequenceInFlight(base::CancelFunc cancel) {
    std::unique_lock lk(locksOf(p_).mu);
    ResponseStageTestPeer::seqCancel(responseOf(p_)) = std::move(cancel);
    ResponseStageTestPeer::seqState(responseOf(p_)) = SequenceState{"s", 0, 1, "running"};
  }

  struct Generations {
    uint64_t profile, binding, confirmation, execution, mutation;
  };
  Generations Gen() {
    std::shared_lock lk(locksOf(p_).mu);
    return {ctxOf(p_).profileGeneration, ctxOf(p_).bindingGeneration,
            ctxOf(p_).confirmationPolicyGeneration, ctxOf(p_).executionPolicyGeneration,
            ctxOf(p_).profileConfigurationMutationGeneration};
  }

  // A copy of the profile configuration as published.
  struct Published {
    std::string profileID, profileName, bindingSetID, gameID, gameContentIdentity;
    std::string speechLocale, responseLocale, systemResponseLocale, ttsProvider, seqIntMode;
    BindingCatalogue bindings, bindingCatalogue;
    BindingDefMap bindingDefs;
    BindingDefCandidateMap bindingDefCandidates;
    std::map<uint64_t, uint64_t> vjoyMappings;
    std::set<std::string> alwaysConfirmActions;
    BindingExecutionTimings timings;
    SequenceRunMap seqRuns;
    bool quickReact, sequencesEnabled, seqRunning;
  };
  Published Config() {
    std::shared_lock lk(locksOf(p_).mu);
    return {ctxOf(p_).activeProfileID,
            ctxOf(p_).activeProfileName,
            ctxOf(p_).activeBindingSetID,
            ctxOf(p_).gameID,
            ctxOf(p_).gameContentIdentity,
            ctxOf(p_).speechLocale,
            ctxOf(p_).responseLocale,
            ctxOf(p_).systemResponseLocale,
            ctxOf(p_).ttsProvider,
            ctxOf(p_).seqIntMode,
            ctxOf(p_).bindings,
            ctxOf(p_).bindingCatalogue,
            ctxOf(p_).bindingDefs,
            ctxOf(p_).bindingDefCandidates,
            ctxOf(p_).vjoyMappings,
            ctxOf(p_).alwaysConfirmActions,
            ctxOf(p_).bindingExecutionTimings,
            ctxOf(p_).seqRuns,
            ctxOf(p_).quickReactEnabled,
            ctxOf(p_).sequencesEnabled,
            ResponseStageTestPeer::seqState(responseOf(p_)).has_value()};
  }

  // The whole profile configuration as held, and a change made to it behind the setters' back.
  ProfileState WholeProfile() {
    std::shared_lock lk(locksOf(p_).mu);
    return ctxOf(p_);
  }
  void EditProfile(const std::function<void(ProfileState&)>& edit) {
    std::unique_lock lk(locksOf(p_).mu);
    edit(ctxOf(p_));
  }

  // How the pipeline listens: wake words and push-to-talk.
  struct Gate {
    std::string systemWakeWord, profileWakeWord;
    bool kwsActive, profilePTT, systemPTT;
    std::chrono::nanoseconds profileReleaseDelay;
  };
  Gate Listening() {
    std::shared_lock lk(locksOf(p_).mu);
    return {ListeningStageTestPeer::systemWakeWord(listeningOf(p_)), ListeningStageTestPeer::profileWakeWord(listeningOf(p_)), ListeningStageTestPeer::kwsActive(listeningOf(p_)), ListeningStageTestPeer::profilePTTEnabled(listeningOf(p_)), ListeningStageTestPeer::systemPTTEnabled(listeningOf(p_)),
            ListeningStageTestPeer::profilePTTReleaseDelay(listeningOf(p_))};
  }

  // Capture and visualiser.
  size_t QueuedChunks() { return ListeningStageTestPeer::samplesCh(listeningOf(p_)).Size(); }
  std::optional<audioSampleChunk> TakeChunk() { return ListeningStageTestPeer::samplesCh(listeningOf(p_)).TryReceive(); }
  std::vector<int16_t> History() { return ListeningStageTestPeer::captureHistory(listeningOf(p_)).Read(); }
  std::vector<int16_t> VisualizerBuffer() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(listeningOf(p_)));
    return ListeningStageTestPeer::vizSampleBuf(listeningOf(p_));
  }
  bool VisualizerFeederRunning() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(listeningOf(p_)));
    return ListeningStageTestPeer::vizFeeder(listeningOf(p_)).joinable();
  }
  vadSampleFlags Flags() { return listeningOf(p_).currentVADSampleFlags(); }
  bool VisualizerActive() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(listeningOf(p_)));
    return ListeningStageTestPeer::visualizerActive(listeningOf(p_));
  }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
