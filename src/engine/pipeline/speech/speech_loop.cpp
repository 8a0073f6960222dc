// The speech loop: one utterance at a time through the cached player, with priority classes,
// filler pre-emption and hold-back while the user is speaking. Only this task starts and stops
// playback; the coordinator's lock is never held while the player is called, and the state
// lock is taken for writing only to claim and release the player.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "engine/interfaces/speech_handles.h"
#include "engine/pipeline/core/core_stage.h"
#include "engine/pipeline/speech/speech_stage.h"

namespace ombrel::engine {
namespace {

constexpr std::chrono::milliseconds kSpeechTick{25};

}  // namespace

streamingSpeechCoordinator& SpeechStage::speechCoordinator() {
  {
    std::shared_lock lk(locks_.mu);
    if (speech) return *speech;
  }
  std::unique_lock lk(locks_.mu);
  if (!speech) {
    speech = std::make_unique<streamingSpeechCoordinator>(
        ctx_.clock, [this](const TTSRequest& r) { finishSpeechRequest(r); }, ttsWaker);
  }
  return *speech;
}

bool SpeechStage::speechCaptureActive() {
  const vadSampleFlags f = listening_->currentVADSampleFlags();
  if (f.profilePTTActive || f.systemPTTActive) return true;
  std::shared_lock lk(locks_.mu);
  return run_.state == EngineState::kRecording;
}

void SpeechStage::runSpeechLoop() {
  streamingSpeechCoordinator& coord = speechCoordinator();
  for (;;) {
    const uint64_t seq = ttsWaker->Seq();
    if (run_.stopCh.ctx.IsDone()) {
      coord.clear();
      stopCurrentSpeech();
      return;
    }
    // An ended playback is noticed first, so speech arriving with its end finds the loop idle.
    if (currentSpeech && currentSpeech->done->Closed()) {
      markSpeechIdle();
      continue;
    }
    if (!currentSpeech && !coord.empty() && !speechCaptureActive()) {
      if (auto next = coord.pop()) {
        startSpeech(std::move(*next));
        continue;
      }
    }
    if (ttsCancelCh.TryReceive()) {
      coord.clear();
      stopCurrentSpeech();
      continue;
    }
    if (auto incoming = ttsQueue.TryReceive()) {
      handleIncomingSpeech(std::move(*incoming));
      continue;
    }
    if (coord.takeWake()) {
      if (currentSpeech && currentSpeech->request.IsFiller &&
          coord.activeFillerFinishedBeforeStart()) {
        stopCurrentSpeech();
      }
      continue;
    }
    if (currentSpeech && currentSpeech->request.searchOrigin &&
        !currentSpeech->request.searchOrigin->stillCurrent()) {
      currentSpeech->cancel();
    }
    // The tick re-checks what waits (held back during capture) and a settings-search origin;
    // with nothing of the kind there is nothing to poll.
    base::Timer tick;
    if (!coord.empty() || (currentSpeech && currentSpeech->request.searchOrigin)) {
      tick = ctx_.clock.AfterFunc(kSpeechTick, [w = ttsWaker] { w->Notify(); });
    }
    ttsWaker->WaitAfter(seq, run_.stopCh.ctx);
    tick.Stop();
  }
}

void SpeechStage::handleIncomingSpeech(TTSRequest request) {
  streamingSpeechCoordinator& coord = speechCoordinator();
  if (request.searchOrigin && !request.searchOrigin->stillCurrent()) {
    finishSpeechRequest(request);
    return;
  }
  if (streamingEnabled()) {
    coord.enqueue(std::move(request));
    return;
  }
  if (request.IsFiller) {
    // A filler never waits.
    if (!currentSpeech && coord.empty() && !speechCaptureActive()) {
      startSpeech(std::move(request));
    } else {
      finishSpeechRequest(request);
    }
    return;
  }
  coord.dropProgress("");
  if (currentSpeech) {
    if (currentSpeech->high && speechRequestPriority(request) != speechPriorityClass::kHigh) {
      coord.enqueue(std::move(request));  // high speech is never cut by lower speech
      return;
    }
    if (currentSpeech->request.IsFiller &&
        !finishPending(currentSpeech->request.speechOutput)) {
      coord.enqueue(std::move(request));  // already audible: the filler plays to its end
      return;
    }
  }
  stopCurrentSpeech();
  startSpeech(std::move(request));
}

void SpeechStage::startSpeech(TTSRequest request) {
  if ((request.fillerQualification &&
       !request.fillerQualification->usable(request.fillerQualificationCommandID)) ||
      request.RequestContext.IsDone() ||
      (request.searchOrigin && !request.searchOrigin->stillCurrent())) {
    finishSpeechRequest(request);
    return;
  }
  if (!request.speechOutput) request.speechOutput = newSpeechOutput(request.RequestContext);
  std::shared_ptr<SpeechOutputHandle> output = request.speechOutput;
  base::CancelableContext playback = base::WithCancel(output->ctx);
  attachSpeechOutput(playback.ctx, output);

  uint64_t generation;
  auto done = std::make_shared<OneShotSignal>();
  std::shared_ptr<CachedTTSPlayer> player;
  {
    std::unique_lock lk(locks_.mu);
    generation = ++speechGeneration;
    listening_->setTTSPlayingLocked(true);
    ttsPlaybackOwner = done;
    player = components_.tts;
  }
  const bool high = speechRequestPriority(request) == speechPriorityClass::kHigh;
  const bool isFiller = request.IsFiller;

  // A filler that starts while a reply already waits is silenced before it is heard.
  if (speechCoordinator().started(isFiller, output) && isFiller) finishPending(output);

  std::shared_ptr<fillerQualificationSpeech> record;
  if (request.fillerQualification) {
    record = request.fillerQualification->speech(generation, isFiller,
                                                 request.fillerQualificationCommandID);
    if (record) attachFillerQualificationSpeech(playback.ctx, record);
  }
  std::function<void()> own = std::move(request.OnPlaybackStarted);
  std::shared_ptr<CallbackGate> gate = run_.callbackGate;
  request.OnPlaybackStarted = [this, gate, record, own = std::move(own)] {
    if (record) record->record("pcm-start", "device-non-silent-submitted");
    CallbackGate::Run(gate, [&] { core_.telemetryEmit("TTS Audio Output Started"); });
    if (own) own();
  };
  currentSpeech = speechPlayback{request, done, playback.cancel, high};
  core_.telemetryEmit("TTS Playback Preparing", TelemetryMetadata{{"text", request.Text}});
  run_.tasks.Go([this, request = std::move(request), done, cancel = playback.cancel, generation,
                 player, ctx = playback.ctx, record]() mutable {
    base::Error err;
    if (player) err = player->Play(ctx, request);
    if (record) record->finish(ctx, err);
    completeOwnedSpeech(generation, ctx, err, request);
    if (request.speechOutput) request.speechOutput->cancel();
    cancel();
    finishSpeechRequest(request);
    {
      std::unique_lock lk(locks_.mu);
      if (ttsPlaybackOwner == done) {
        listening_->setTTSPlayingLocked(false);
        ttsPlaybackOwner.reset();
      }
    }
    done->Close();
    ttsWaker->Notify();
  });
}

void SpeechStage::completeOwnedSpeech(uint64_t generation, const base::Context& playbackCtx,
                                   const base::Error& err, const TTSRequest& request) {
  {
    std::unique_lock lk(locks_.mu);
    if (speechGeneration != generation) return;  // superseded: the newer playback reports
    listening_->setTTSPlayingLocked(false);
  }
  if (playbackCtx.IsDone()) {
    core_.telemetryEmit("TTS Playback Canceled");
  } else if (err) {
    core_.telemetryEmit("Pipeline Error", TelemetryMetadata{{"error", err.Message()}});
  } else {
    core_.telemetryEmit("TTS Playback Completed");
    if (!request.IsFiller && request.ID != kConfirmationPromptSpeechID) {
      core_.telemetryEmit("Speech Completed");
    }
  }
}

void SpeechStage::stopCurrentSpeech() {
  std::shared_ptr<CachedTTSPlayer> player;
  {
    std::shared_lock lk(locks_.mu);
    player = components_.tts;
  }
  if (currentSpeech && currentSpeech->cancel) currentSpeech->cancel();
  if (player) static_cast<void>(player->Cancel());
  if (currentSpeech) currentSpeech->done->Wait();
  markSpeechIdle();
}

void SpeechStage::markSpeechIdle() {
  currentSpeech.reset();
  speechCoordinator().idle();
}

void SpeechStage::speakStreamingRequest(const base::Context& ctx, TTSRequest request) {
  auto done = std::make_shared<OneShotSignal>();
  request.RequestContext = ctx;
  request.SpeechPriority = 2;
  request.speechDone = done;
  speakRequest(std::move(request));
  while (!done->WaitFor(std::chrono::milliseconds(5))) {
    if (ctx.IsDone() || run_.stopCh.ctx.IsDone()) return;
  }
}

void SpeechStage::streamingQuestionSpeech(const std::string& question, const std::string& requestID,
                                       const std::optional<base::Context>& requestCtx,
                                       std::shared_ptr<fillerQualificationLease> qualification,
                                       const std::string& commandID) {
  TTSRequest r;
  r.Text = question;
  r.SpeechPriority = 2;
  if (qualification) {
    r.fillerQualification = std::move(qualification);
    r.fillerQualificationCommandID = commandID;
  }
  if (requestCtx) {
    r.RequestID = requestID;
    r.RequestContext = *requestCtx;
  }
  speakRequest(std::move(r));
}

}  // namespace ombrel::engine
