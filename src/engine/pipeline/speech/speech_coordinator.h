// The speech coordinator: the requests waiting for the speech loop, in priority classes.
// In the streaming-responses mode every request waits here; otherwise only those that had to
// wait. Requests it refuses or drops are finished through the pipeline's finish function,
// always after its lock is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "engine/pipeline/core/queue.h"
#include "engine/interfaces/speech_output_writer.h"
#include "engine/records/tts_request.h"

namespace ombrel::engine {

// Highest first.
enum class speechPriorityClass : int { kFiller = 0, kNormal = 1, kHigh = 2 };

inline constexpr char kConfirmationPromptSpeechID[] = "pipeline-confirmation-prompt";

speechPriorityClass speechRequestPriority(const TTSRequest& request);

class streamingSpeechCoordinator {
 public:
  static constexpr size_t kMaxQueued = 12;
  static constexpr std::chrono::seconds kFillerSpacing{10};

  using finishFunc = std::function<void(const TTSRequest&)>;
  // wake is the speech loop's waker, poked whenever a request is queued.
  streamingSpeechCoordinator(base::Clock& clock, finishFunc finish,
                             std::shared_ptr<LoopWaker> wake);

  // Queues the request, or finishes it; true when queued. Never blocks on the loop.
  bool enqueue(TTSRequest request);
  // The best waiting request: highest class first, arrival order among equals; requests
  // whose context has ended are finished on the way.
  std::optional<TTSRequest> pop();
  // Finishes every waiting request, in order.
  void clear();
  // Finishes queued fillers of commandID, or every queued filler when it is empty.
  void dropProgress(const std::string& commandID);

  // Whether a request was queued since the last call.
  bool takeWake();
  bool empty();
  size_t size();

  // Playback bookkeeping of the loop. started returns whether a non-filler is waiting.
  bool started(bool isFiller, std::shared_ptr<SpeechOutputHandle> output);
  void idle();
  // Whether the loop has a playback running.
  bool active();
  // A filler is playing and its output was finished before it became audible.
  bool activeFillerFinishedBeforeStart();

 private:
  void dropProgressLocked(const std::string& commandID, std::vector<TTSRequest>& finished);
  void finishAll(std::vector<TTSRequest>& finished);

  base::Clock& clock_;
  finishFunc finish_;
  std::shared_ptr<LoopWaker> wake_;

  std::mutex mu_;
  std::vector<TTSRequest> queue_;
  bool woken_ = false;
  base::MonoTime lastProgress_{};
  bool hasProgress_ = false;
  bool active_ = false;
  bool activeProgress_ = false;
  std::shared_ptr<SpeechOutputHandle> activeOutput_;
};

}  // namespace ombrel::engine
