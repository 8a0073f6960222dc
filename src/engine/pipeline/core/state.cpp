#include <mutex>
#include <shared_mutex>

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {
namespace {

// The "ombrel:engine-state" payload; "inputWarning" is left out when empty.
nlohmann::json engineStatePayload(const VoiceEngineState& s) {
  nlohmann::json j = {
      {"state", std::string(EngineStateName(s.State))},
      {"audioLevel", s.AudioLevel},
      {"partialText", s.PartialText},
      {"finalText", s.FinalText},
      {"activeProfileId", s.ActiveProfileID},
      {"modelsLoaded", s.ModelsLoaded},
  };
  if (!s.InputWarning.empty()) j["inputWarning"] = s.InputWarning;
  return j;
}

}  // namespace

VoiceEngineState Pipeline::snapshotLocked() const {
  VoiceEngineState s;
  s.State = state;
  s.AudioLevel = audioLevel;
  s.PartialText = partialText;
  s.FinalText = finalText;
  s.ActiveProfileID = activeProfileID;
  s.ModelsLoaded = true;
  s.InputWarning = inputWarning;
  return s;
}

VoiceEngineState Pipeline::GetState() {
  std::shared_lock lk(mu);
  return snapshotLocked();
}

void Pipeline::emitEngineState() { emit("ombrel:engine-state", engineStatePayload(GetState())); }

pipelineStateTransition Pipeline::setStateLocked(EngineState next) {
  const bool followUpOpen = listening_.wakeWordFollowUpOpenLocked();
  pipelineStateTransition t;
  t.state = next;
  t.previous = state;
  t.revision = stateRevision + 1;
  t.kwsGated = listening_.kwsGatedLocked();
  t.keepWakeArmed = followUpOpen;
  state = next;
  stateRevision = t.revision;
  return t;
}

// Every change checks the stop flag under the read side of lifecycleMutationMu and keeps it
// until the change is made: Stop sets the flag under the write side, so no change can slip in
// after Stop has moved the engine to "idle".
uint64_t Pipeline::setState(EngineState next) {
  pipelineStateTransition t;
  {
    std::shared_lock life(lifecycleMutationMu);
    if (stopped.load()) return 0;
    std::unique_lock lk(mu);
    t = setStateLocked(next);
  }
  emitStateTransition(t);
  return t.revision;
}

void Pipeline::emitStateTransition(const pipelineStateTransition& t) {
  emitEngineState();
  // Back to listening after a command: the next one needs the wake word again, unless the
  // follow-up window is still open.
  if (t.state == EngineState::kListening && t.kwsGated && t.previous != EngineState::kIdle &&
      t.previous != EngineState::kListening && !t.keepWakeArmed) {
    listening_.rearmWakeWord();
  }
}

bool Pipeline::processingStateRevisionStillCurrent(uint64_t revision) {
  if (revision == 0) return true;
  std::shared_lock lk(mu);
  return state == EngineState::kProcessing && stateRevision == revision;
}

void Pipeline::releaseProcessingStateRevision(uint64_t revision) {
  transitionStateRevision(revision, EngineState::kProcessing, EngineState::kListening, {});
}

bool Pipeline::transitionStateRevision(uint64_t revision, EngineState expected, EngineState next,
                                       const std::vector<gatewayResolveAuthority>& authorities) {
  if (revision == 0) return false;
  pipelineStateTransition t;
  {
    std::shared_lock life(lifecycleMutationMu);
    if (stopped.load()) return false;
    std::unique_lock lk(mu);
    if (state != expected || stateRevision != revision) return false;
    const uint64_t generation = compositeCancellationGeneration.load();
    for (const auto& a : authorities) {
      if (a.compositeCancellationScoped && a.compositeCancellationGeneration != generation) {
        return false;
      }
    }
    t = setStateLocked(next);
  }
  emitStateTransition(t);
  return true;
}

void Pipeline::ResumeListeningSilently() {
  pipelineStateTransition t;
  {
    std::shared_lock life(lifecycleMutationMu);
    if (stopped.load()) return;
    std::unique_lock lk(mu);
    if (state != EngineState::kIdle) return;
    t = setStateLocked(EngineState::kListening);
  }
  emitStateTransition(t);
}

void Pipeline::setAudioLevel(double level) {
  {
    std::unique_lock lk(mu);
    audioLevel = level;
  }
  emit("ombrel:audio-level", nlohmann::json{{"level", level}});
}

}  // namespace ombrel::engine
