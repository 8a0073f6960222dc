#include <mutex>
#include <utility>

#include "base/errors/log.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/listening/listening_stage.h"

namespace ombrel::engine {

ListeningStage::ListeningStage(PipelineRuntime& ctx, const ProfileState& profile,
                               PipelineLocks& locks, EngineRun& run,
                               SpeechInputComponents& speechInput, CoreStage& core)
    : ctx_(ctx), profile_(profile), locks_(locks), run_(run), speechInput_(speechInput),
      core_(core) {
  speechEventQueue.reserve(8);
}

// The voice-activity loop: the one task that consumes captured audio. Every input shares the
// loop's waker, so the loop sleeps only while nothing new arrived.
void ListeningStage::runVADLoop() {
  for (;;) {
    const uint64_t seq = vadWaker->Seq();
    if (run_.stopCh.ctx.IsDone()) return;  // a recording in progress is abandoned
    // Audio held back at the end of a push-to-talk recording comes before anything else.
    if (auto held = vadRuntime.nextDeferredSampleChunk()) {
      handleVADSampleChunk(std::move(*held));
      continue;
    }
    if (kwsActivatedCh.TryReceive()) {
      resetVADWakeWordState();
      continue;
    }
    if (auto event = pttFinalizeCh.TryReceive()) {
      handleForcedPTTFinalize(*event);
      continue;
    }
    if (auto chunk = samplesCh.TryReceive()) {
      handleVADSampleChunk(std::move(*chunk));
      continue;
    }
    vadWaker->WaitAfter(seq, run_.stopCh.ctx);
  }
}

// Wake-word spotting, detection and recordings (vad_loop.cpp).
void ListeningStage::handleVADSampleChunk(audioSampleChunk chunk) {
  runVADSampleChunk(vadRuntime, chunk);
  recycleSampleBuffer(std::move(chunk.samples));  // empty when a step kept the chunk
}

// Push-to-talk forced finalisation (ptt_tail.cpp).
void ListeningStage::handleForcedPTTFinalize(const pttFinalizeEvent& event) {
  runForcedPTTFinalize(vadRuntime, event);
}

// A heard wake word is forgotten: the next command needs it again.
void ListeningStage::resetVADWakeWordState() { resetVADWakeWordStateFor(vadRuntime); }

// The speech-event controller: hands each finished utterance on, one at a time, in order.
void ListeningStage::runController() {
  for (;;) {
    const uint64_t seq = controllerWaker->Seq();
    if (run_.stopCh.ctx.IsDone()) return;  // queued events are not handled
    if (auto keyword = kwsDetectedCh.TryReceive()) {
      base::Outf("[Pipeline] Wake word detected: {}", *keyword);
      continue;
    }
    if (speechEventCh.TryReceive()) {
      drainSpeechEvents();
      continue;
    }
    controllerWaker->WaitAfter(seq, run_.stopCh.ctx);
  }
}

// Empties the whole queue on each wake-up, one event at a time, in queue order.
void ListeningStage::drainSpeechEvents() {
  while (auto event = dequeueSpeechEvent()) {
    switch (event->kind) {
      case speechEventType::kSpeechStarted:
        handlePipelineSpeechStart();
        break;
      case speechEventType::kSpeechEnded:
        handlePipelineSpeechEnd(std::move(event->capture));
        break;
      default:  // unknown kinds are ignored
        break;
    }
  }
}

}  // namespace ombrel::engine
