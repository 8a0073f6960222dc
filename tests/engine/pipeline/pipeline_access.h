// The tests' one way into a pipeline's parts: its context, locks, components, run and stages.
// A test peer derives from it; a stage's private state is reached only through that stage's own
// seam (<stage>_stage_peer.h).
#pragma once

#include "engine/pipeline/pipeline.h"

namespace ombrel::engine {

class PipelineTestAccess {
 protected:
  static PipelineContext& ctxOf(Pipeline& p) { return p.ctx_; }
  static PipelineLocks& locksOf(Pipeline& p) { return p.locks_; }
  static SpeechInputComponents& speechInputOf(Pipeline& p) { return p.speechInput_; }
  static CommandComponents& componentsOf(Pipeline& p) { return p.components_; }
  static EngineRun& runOf(Pipeline& p) { return p.run_; }
  static CoreStage& coreOf(Pipeline& p) { return p.core_; }
  static ListeningStage& listeningOf(Pipeline& p) { return p.listening_; }
  static ResolutionStage& resolutionOf(Pipeline& p) { return p.resolution_; }
  static StreamingStage& streamingOf(Pipeline& p) { return p.streaming_; }
  static ResponseStage& responseOf(Pipeline& p) { return p.response_; }
  static SpeechStage& speechOf(Pipeline& p) { return p.speech_; }
  static SystemStage& systemOf(Pipeline& p) { return p.system_; }
};

}  // namespace ombrel::engine
