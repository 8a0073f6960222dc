#include "engine/pipeline/speech/speech_coordinator.h"

#include <utility>

namespace ombrel::engine {

speechPriorityClass speechRequestPriority(const TTSRequest& request) {
  if (request.ID == kConfirmationPromptSpeechID || request.SpeechPriority >= 2) {
    return speechPriorityClass::kHigh;
  }
  if (request.IsFiller) return speechPriorityClass::kFiller;
  return speechPriorityClass::kNormal;
}

streamingSpeechCoordinator::streamingSpeechCoordinator(base::Clock& clock, finishFunc finish,
                                                       std::shared_ptr<LoopWaker> wake)
    : clock_(clock), finish_(std::move(finish)), wake_(std::move(wake)) {}

void streamingSpeechCoordinator::finishAll(std::vector<TTSRequest>& finished) {
  for (const TTSRequest& r : finished) finish_(r);
  finished.clear();
}

bool streamingSpeechCoordinator::enqueue(TTSRequest request) {
  std::vector<TTSRequest> finished;
  bool queued = false;
  {
    std::lock_guard lk(mu_);
    bool refused = request.RequestContext.IsDone();
    if (!refused && request.IsFiller) {
      const base::MonoTime now = clock_.Now();
      refused = active_ || !queue_.empty() ||
                (hasProgress_ && now - lastProgress_ < kFillerSpacing);
      if (!refused) {
        lastProgress_ = now;
        hasProgress_ = true;
        if (!request.speechOutput) {
          request.speechOutput = newSpeechOutput(request.RequestContext);
          request.RequestContext = request.speechOutput->ctx;
        }
      }
    } else if (!refused) {
      // A reply silences a filler that has not been heard yet; the loop then stops it.
      if (activeProgress_) finishPending(activeOutput_);
      dropProgressLocked("", finished);
    }
    if (!refused && queue_.size() >= kMaxQueued) refused = true;
    if (refused) {
      finished.push_back(std::move(request));
    } else {
      queue_.push_back(std::move(request));
      woken_ = true;
      queued = true;
    }
  }
  finishAll(finished);
  if (queued && wake_) wake_->Notify();
  return queued;
}

std::optional<TTSRequest> streamingSpeechCoordinator::pop() {
  std::vector<TTSRequest> finished;
  std::optional<TTSRequest> picked;
  {
    std::lock_guard lk(mu_);
    while (!queue_.empty()) {
      size_t best = 0;
      for (size_t i = 1; i < queue_.size(); ++i) {
        if (speechRequestPriority(queue_[i]) > speechRequestPriority(queue_[best])) best = i;
      }
      TTSRequest r = std::move(queue_[best]);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(best));
      if (!r.RequestContext.IsDone()) {
        picked = std::move(r);
        break;
      }
      finished.push_back(std::move(r));
    }
  }
  finishAll(finished);
  return picked;
}

void streamingSpeechCoordinator::clear() {
  std::vector<TTSRequest> finished;
  {
    std::lock_guard lk(mu_);
    finished.swap(queue_);
  }
  finishAll(finished);
}

void streamingSpeechCoordinator::dropProgress(const std::string& commandID) {
  std::vector<TTSRequest> finished;
  {
    std::lock_guard lk(mu_);
    dropProgressLocked(commandID, finished);
  }
  finishAll(finished);
}

void streamingSpeechCoordinator::dropProgressLocked(const std::string& commandID,
                                                    std::vector<TTSRequest>& finished) {
  std::vector<TTSRequest> kept;
  kept.reserve(queue_.size());
  for (TTSRequest& r : queue_) {
    const bool drop = r.IsFiller && (commandID.empty() || r.RequestID == commandID);
    if (drop) {
      finished.push_back(std::move(r));
    } else {
      kept.push_back(std::move(r));
    }
  }
  queue_.swap(kept);
}

bool streamingSpeechCoordinator::takeWake() {
  std::lock_guard lk(mu_);
  return std::exchange(woken_, false);
}

bool streamingSpeechCoordinator::empty() {
  std::lock_guard lk(mu_);
  return queue_.empty();
}

size_t streamingSpeechCoordinator::size() {
  std::lock_guard lk(mu_);
  return queue_.size();
}

bool streamingSpeechCoordinator::started(bool isFiller, std::shared_ptr<SpeechOutputHandle> output) {
  std::lock_guard lk(mu_);
  active_ = true;
  activeProgress_ = isFiller;
  activeOutput_ = std::move(output);
  for (const TTSRequest& r : queue_) {
    if (!r.IsFiller) return true;
  }
  return false;
}

void streamingSpeechCoordinator::idle() {
  std::lock_guard lk(mu_);
  active_ = false;
}

bool streamingSpeechCoordinator::active() {
  std::lock_guard lk(mu_);
  return active_;
}

bool streamingSpeechCoordinator::activeFillerFinishedBeforeStart() {
  std::lock_guard lk(mu_);
  return active_ && activeProgress_ && activeOutput_ &&
         activeOutput_->current() == speechOutputState::kFinishedBeforeStart;
}

}  // namespace ombrel::engine
