#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "engine/pipeline/core/core_stage.h"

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

VoiceEngineState CoreStage::snapshotLocked() const {
  VoiceEngineState s;
  s.State = run_.state;
  s.AudioLevel = audioLevel;
  s.PartialText = listening_->partialTextLocked();
  s.FinalText = listening_->finalTextLocked();
  s.ActiveProfileID = ctx_.activeProfileID;
  s.ModelsLoaded = true;
  s.InputWarning = run_.inputWarning;
  return s;
}

VoiceEngineState CoreStage::GetState() {
  std::shared_lock lk(locks_.mu);
  return snapshotLocked();
}

void CoreStage::emitEngineState() {
  emit("ombrel:engine-state", engineStatePayload(GetState()));
}

pipelineStateTransition CoreStage::setStateLocked(EngineState next) {
  const bool followUpOpen = listening_->wakeWordFollowUpOpenLocked();
  pipelineStateTransition t;
  t.state = next;
  t.previous = run_.state;
  t.revision = run_.stateRevision + 1;
  t.kwsGated = listening_->kwsGatedLocked();
  t.keepWakeArmed = followUpOpen;
  run_.state = next;
  run_.stateRevision = t.revision;
  return t;
}

// Every change checks the stop flag under the read side of lifecycleMutationMu and keeps it
// until the change is made: Stop sets the flag under the write side, so no change can slip in
// after Stop has moved the engine to "idle".
uint64_t CoreStage::setState(EngineState next) {
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return 0;
    std::unique_lock lk(locks_.mu);
    t = setStateLocked(next);
  }
  emitStateTransition(t);
  return t.revision;
}

void CoreStage::emitStateTransition(const pipelineStateTransition& t) {
  emitEngineState();
  // Back to listening after a command: the next one needs the wake word again, unless the
  // follow-up window is still open.
  if (t.state == EngineState::kListening && t.kwsGated && t.previous != EngineState::kIdle &&
      t.previous != EngineState::kListening && !t.keepWakeArmed) {
    listening_->rearmWakeWord();
  }
}

bool CoreStage::processingStateRevisionStillCurrent(uint64_t revision) {
  if (revision == 0) return true;
  std::shared_lock lk(locks_.mu);
  return run_.state == EngineState::kProcessing && run_.stateRevision == revision;
}

void CoreStage::releaseProcessingStateRevision(uint64_t revision) {
  transitionStateRevision(revision, EngineState::kProcessing, EngineState::kListening, {});
}

bool CoreStage::transitionStateRevision(uint64_t revision, EngineState expected, EngineState next,
                                        const std::vector<gatewayResolveAuthority>& authorities) {
  if (revision == 0) return false;
  pipelineStateTransition t;
  {
    std::shared_lock life(locks_.lifecycleMutationMu);
    if (run_.stopped.load()) return false;
    std::unique_lock lk(locks_.mu);
    if (run_.state != expected || run_.stateRevision != revision) return false;
    const uint64_t generation = ctx_.compositeCancellationGeneration.load();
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

void CoreStage::setAudioLevel(double level) {
  {
    std::unique_lock lk(locks_.mu);
    audioLevel = level;
  }
  emit("ombrel:audio-level", nlohmann::json{{"level", level}});
}

std::shared_ptr<gateway::Client> CoreStage::GetGateway() {
  std::shared_lock lk(locks_.mu);
  return components_.gateway;
}

void CoreStage::SetSniperPTTProvider(std::shared_ptr<PTTProvider> provider) {
  std::unique_lock lk(locks_.mu);
  sniperPtt = std::move(provider);
}

}  // namespace ombrel::engine
