// Test access to the pipeline's internals: the state machine's fenced operations, its
// queues and the fields other parts of the engine set.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/pipeline.h"

namespace ombrel::engine {

class PipelineTestPeer {
 public:
  explicit PipelineTestPeer(Pipeline& p) : p_(p) {}

  // Runs fn with the write side of the state lock held.
  template <typename Fn>
  auto Write(Fn fn) {
    std::unique_lock lk(p_.mu);
    return fn(p_);
  }
  template <typename Fn>
  auto Read(Fn fn) {
    std::shared_lock lk(p_.mu);
    return fn();
  }

  uint64_t SetState(EngineState s) { return p_.setState(s); }
  bool Transition(uint64_t revision, EngineState expected, EngineState next,
                  const std::vector<gatewayResolveAuthority>& authorities = {}) {
    return p_.transitionStateRevision(revision, expected, next, authorities);
  }
  void ReleaseProcessing(uint64_t revision) { p_.releaseProcessingStateRevision(revision); }
  bool ProcessingCurrent(uint64_t revision) {
    return p_.processingStateRevisionStillCurrent(revision);
  }
  void InvalidateNaturalCommandAuthority() { p_.invalidateNaturalCommandAuthority(); }

  uint64_t Revision() { return Read([&] { return p_.stateRevision; }); }
  uint64_t CompositeGeneration() { return p_.compositeCancellationGeneration.load(); }
  void BumpCompositeGeneration() { p_.compositeCancellationGeneration.fetch_add(1); }
  bool TakeRearm() { return p_.kwsActivatedCh.TryReceive().has_value(); }

  size_t QueuedChunks() { return p_.samplesCh.Size(); }
  std::optional<audioSampleChunk> TakeChunk() { return p_.samplesCh.TryReceive(); }
  std::vector<int16_t> History() { return p_.captureHistory.Read(); }
  std::vector<int16_t> VisualizerBuffer() {
    std::lock_guard lk(p_.vizMu);
    return p_.vizSampleBuf;
  }
  bool VisualizerFeederRunning() {
    std::lock_guard lk(p_.vizMu);
    return p_.vizFeeder.joinable();
  }
  vadSampleFlags Flags() { return p_.currentVADSampleFlags(); }

  Pipeline& pipeline() { return p_; }

 private:
  Pipeline& p_;
};

}  // namespace ombrel::engine
