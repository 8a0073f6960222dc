// Test access to the pipeline's internals: the state machine's fenced operations, its
// queues and the fields other parts of the engine set.
#pragma once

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

namespace ombrel::engine {

class PipelineTestPeer {
 public:
  explicit PipelineTestPeer(Pipeline& p) : p_(p) {}

  // State machine.
  uint64_t SetState(EngineState s) { return p_.core_.setState(s); }
  bool Transition(uint64_t revision, EngineState expected, EngineState next,
                  const std::vector<gatewayResolveAuthority>& authorities = {}) {
    return p_.core_.transitionStateRevision(revision, expected, next, authorities);
  }
  void ReleaseProcessing(uint64_t revision) { p_.core_.releaseProcessingStateRevision(revision); }
  bool ProcessingCurrent(uint64_t revision) {
    return p_.core_.processingStateRevisionStillCurrent(revision);
  }
  uint64_t Revision() {
    std::shared_lock lk(p_.locks_.mu);
    return p_.run_.stateRevision;
  }
  uint64_t CompositeGeneration() { return p_.ctx_.compositeCancellationGeneration.load(); }
  void BumpCompositeGeneration() { p_.ctx_.compositeCancellationGeneration.fetch_add(1); }
  bool TakeRearm() { return ListeningStageTestPeer::kwsActivatedCh(p_.listening_).TryReceive().has_value(); }
  bool TakeSpeechCancel() { return SpeechStageTestPeer::ttsCancelCh(p_.speech_).TryReceive().has_value(); }
  BindingExecution NewBindingExecution() { return ResponseStageTestPeer::newBindingExecution(p_.response_); }
  // Outcomes and action-log records.
  ActionLogEntry NewEntry(const std::string& phrase, const std::string& action,
                          const std::string& source, bool success, int64_t fallbackMs,
                          const std::string& commandID = "") {
    return ResponseStageTestPeer::newActionLogEntryWithCommandID(p_.response_, phrase, action, source, success, fallbackMs,
                                             commandID);
  }
  void Append(const ActionLogEntry& e) { ResponseStageTestPeer::appendActionLogEntry(p_.response_, e); }
  void AppendWithResponse(const std::shared_ptr<actionLogResponseTracker>& t, ActionLogEntry e) {
    ResponseStageTestPeer::appendActionLogEntryWithResponse(p_.response_, t, std::move(e));
  }
  void RecordContext(const std::string& phrase, const std::string& id, const std::string& source) {
    ResponseStageTestPeer::recordSuccessfulActionContext(p_.response_, phrase, id, source, std::chrono::system_clock::now());
  }
  std::optional<PreviousActionContext> LastContext() {
    std::shared_lock lk(p_.locks_.mu);
    return ResponseStageTestPeer::lastActionContext(p_.response_);
  }
  void SetTranscriptReadyAt(base::WallTime t) {
    std::unique_lock lk(p_.locks_.mu);
    ListeningStageTestPeer::transcriptReadyAt(p_.listening_) = t;
  }
  void SetOutcomeNow(std::function<std::chrono::system_clock::time_point()> f) {
    p_.ctx_.outcomeNow = std::move(f);
  }
  int64_t TranscriptLatencyMs() { return ResponseStageTestPeer::transcriptReadyLatencyMs(p_.response_); }
  std::shared_ptr<actionExecutionLease> AcquireLease() {
    return ResponseStageTestPeer::actionExecutionOwner(p_.response_)->acquireForOrdinal(base::Context::Background(), 0);
  }

  // What a cloud resolve would send as the foreground window.
  std::string ActiveWindowTitle() { return ResolutionStageTestPeer::activeWindowTitle(p_.resolution_); }

  // Fields that other parts of the engine set.
  void SetInputWarning(const std::string& w) {
    std::unique_lock lk(p_.locks_.mu);
    p_.run_.inputWarning = w;
  }
  void SetFollowUp(bool activated, base::MonoTime until) {
    std::unique_lock lk(p_.locks_.mu);
    ListeningStageTestPeer::kwsActivated(p_.listening_) = activated;
    ListeningStageTestPeer::wakeWordFollowUpUntil(p_.listening_) = until;
  }
  void SetPTTModes(bool profile, bool system) {
    std::unique_lock lk(p_.locks_.mu);
    ListeningStageTestPeer::profilePTTEnabled(p_.listening_) = profile;
    ListeningStageTestPeer::systemPTTEnabled(p_.listening_) = system;
  }
  void SetLastActionContext(const std::string& actionID) {
    std::unique_lock lk(p_.locks_.mu);
    ResponseStageTestPeer::lastActionContext(p_.response_) = PreviousActionContext{actionID, "", "", {}, "", ""};
  }
  bool HasLastActionContext() {
    std::shared_lock lk(p_.locks_.mu);
    return ResponseStageTestPeer::lastActionContext(p_.response_).has_value();
  }
  // Sequences: a run the pipeline knows by ID, dispatched as a spoken trigger would.
  void AddSequence(const std::string& id, SequenceRun run) {
    std::unique_lock lk(p_.locks_.mu);
    p_.ctx_.seqRuns[id] = std::move(run);
  }
  bool DispatchSequence(const std::string& id) {
    return ResponseStageTestPeer::dispatchSequenceForOperation(p_.response_, id, nullptr, {});
  }
  std::shared_ptr<actionExecutionLease> SequenceLease() {
    std::shared_lock lk(p_.locks_.mu);
    return ResponseStageTestPeer::seqExecution(p_.response_);
  }
  void SetSequenceInFlight(base::CancelFunc cancel) {
    std::unique_lock lk(p_.locks_.mu);
    ResponseStageTestPeer::seqCancel(p_.response_) = std::move(cancel);
    ResponseStageTestPeer::seqState(p_.response_) = SequenceState{"s", 0, 1, "running"};
  }

  struct Generations {
    uint64_t profile, binding, confirmation, execution, mutation;
  };
  Generations Gen() {
    std::shared_lock lk(p_.locks_.mu);
    return {p_.ctx_.profileGeneration, p_.ctx_.bindingGeneration,
            p_.ctx_.confirmationPolicyGeneration, p_.ctx_.executionPolicyGeneration,
            p_.ctx_.profileConfigurationMutationGeneration};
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
    std::shared_lock lk(p_.locks_.mu);
    return {p_.ctx_.activeProfileID,
            p_.ctx_.activeProfileName,
            p_.ctx_.activeBindingSetID,
            p_.ctx_.gameID,
            p_.ctx_.gameContentIdentity,
            p_.ctx_.speechLocale,
            p_.ctx_.responseLocale,
            p_.ctx_.systemResponseLocale,
            p_.ctx_.ttsProvider,
            p_.ctx_.seqIntMode,
            p_.ctx_.bindings,
            p_.ctx_.bindingCatalogue,
            p_.ctx_.bindingDefs,
            p_.ctx_.bindingDefCandidates,
            p_.ctx_.vjoyMappings,
            p_.ctx_.alwaysConfirmActions,
            p_.ctx_.bindingExecutionTimings,
            p_.ctx_.seqRuns,
            p_.ctx_.quickReactEnabled,
            p_.ctx_.sequencesEnabled,
            ResponseStageTestPeer::seqState(p_.response_).has_value()};
  }

  // How the pipeline listens: wake words and push-to-talk.
  struct Gate {
    std::string systemWakeWord, profileWakeWord;
    bool kwsActive, profilePTT, systemPTT;
    std::chrono::nanoseconds profileReleaseDelay;
  };
  Gate Listening() {
    std::shared_lock lk(p_.locks_.mu);
    return {ListeningStageTestPeer::systemWakeWord(p_.listening_), ListeningStageTestPeer::profileWakeWord(p_.listening_), ListeningStageTestPeer::kwsActive(p_.listening_), ListeningStageTestPeer::profilePTTEnabled(p_.listening_), ListeningStageTestPeer::systemPTTEnabled(p_.listening_),
            ListeningStageTestPeer::profilePTTReleaseDelay(p_.listening_)};
  }

  // Capture and visualiser.
  size_t QueuedChunks() { return ListeningStageTestPeer::samplesCh(p_.listening_).Size(); }
  std::optional<audioSampleChunk> TakeChunk() { return ListeningStageTestPeer::samplesCh(p_.listening_).TryReceive(); }
  std::vector<int16_t> History() { return ListeningStageTestPeer::captureHistory(p_.listening_).Read(); }
  std::vector<int16_t> VisualizerBuffer() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(p_.listening_));
    return ListeningStageTestPeer::vizSampleBuf(p_.listening_);
  }
  bool VisualizerFeederRunning() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(p_.listening_));
    return ListeningStageTestPeer::vizFeeder(p_.listening_).joinable();
  }
  vadSampleFlags Flags() { return p_.listening_.currentVADSampleFlags(); }
  bool VisualizerActive() {
    std::lock_guard lk(ListeningStageTestPeer::vizMu(p_.listening_));
    return ListeningStageTestPeer::visualizerActive(p_.listening_);
  }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
