// The record of one cloud wait that the working indicator shows: it begins when a REST resolve
// is about to call the gateway and ends once, when the call failed, the command finished, or
// its spoken answer started to play. Speech queued for it keeps it open until then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace ombrel::engine {

struct ResolveActivityHandle {
  // onFinish is what ending does (the pipeline clears it when it is still the current
  // activity); it runs at most once.
  explicit ResolveActivityHandle(std::function<void()> onFinish = nullptr, uint64_t seq = 0)
      : sequence(seq), onFinish_(std::move(onFinish)) {}
  // Speech for it was queued: the end of the dispatch no longer ends it.
  void markQueuedSpeech() { queuedSpeech.store(true); }
  void finish() {
    std::function<void()> f;
    {
      std::lock_guard lk(mu_);
      if (finished_) return;
      finished_ = true;
      f = std::move(onFinish_);
    }
    if (f) f();
  }

  const uint64_t sequence;  // the gateway-resolve slot it belongs to
  std::atomic<bool> queuedSpeech{false};

 private:
  std::mutex mu_;
  bool finished_ = false;
  std::function<void()> onFinish_;
};

// finish and queuedSpeech of a possibly missing activity.
inline void finishResolveActivity(ResolveActivityHandle* a) {
  if (a) a->finish();
}

}  // namespace ombrel::engine
