// What speech requests carry of the work around them: the "resolving" indicator of the
// command whose reply they are, and the origin of a settings-search reply.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace ombrel::engine {

// Ends at most once; its maker supplies what ending does (clear it if it is still the
// pipeline's current activity and emit "ombrel:resolve-activity" false).
struct ResolveActivityHandle {
  explicit ResolveActivityHandle(std::function<void()> onFinish = nullptr)
      : onFinish_(std::move(onFinish)) {}
  // The reply is queued: the end of its dispatch leaves the indicator on.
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
  std::atomic<bool> queuedSpeech{false};

 private:
  std::mutex mu_;
  bool finished_ = false;
  std::function<void()> onFinish_;
};

// A settings-search reply is spoken only while the search that produced it is current.
struct SettingsSearchOrigin {
  std::function<bool()> current;
  bool stillCurrent() const { return !current || current(); }
};

}  // namespace ombrel::engine
