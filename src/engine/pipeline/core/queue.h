// The queues between the pipeline's tasks. A loop that waits on several inputs at once (the
// stop signal and a few queues) shares one waker among them: every successful send bumps it,
// and the loop sleeps only while nothing was sent since it last looked.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::engine {

class LoopWaker {
 public:
  LoopWaker() : core_(std::make_shared<Core>()) {}

  // Read before looking at the inputs; WaitAfter then returns as soon as anything was sent
  // after this point.
  uint64_t Seq() const {
    std::lock_guard lk(core_->mu);
    return core_->seq;
  }
  void Notify() {
    std::lock_guard lk(core_->mu);
    ++core_->seq;
    core_->cv.notify_all();
  }
  // Blocks until Notify is called after seq was read, or ctx is done.
  void WaitAfter(uint64_t seq, const base::Context& ctx) {
    std::weak_ptr<Core> weak = core_;
    uint64_t id = ctx.OnDone([weak] {
      if (auto c = weak.lock()) {
        std::lock_guard lk(c->mu);
        c->cv.notify_all();
      }
    });
    {
      std::unique_lock lk(core_->mu);
      core_->cv.wait(lk, [&] { return core_->seq != seq || ctx.IsDone(); });
    }
    ctx.RemoveOnDone(id);
  }

 private:
  struct Core {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t seq = 0;
  };
  std::shared_ptr<Core> core_;
};

// A bounded queue whose sends wake the consuming loop's waker (when it has one).
template <typename T>
class LoopQueue {
 public:
  explicit LoopQueue(size_t capacity, std::shared_ptr<LoopWaker> waker = nullptr)
      : ch_(capacity), waker_(std::move(waker)) {}
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  // Never blocks; false (and the value dropped) when the queue is full.
  bool TrySend(T v) {
    if (!ch_.TrySend(std::move(v))) return false;
    if (waker_) waker_->Notify();
    return true;
  }
  // Waits for a free slot unless ctx ends first.
  base::Error Send(const base::Context& ctx, T v) {
    base::Error err = ch_.Send(ctx, std::move(v));
    if (!err && waker_) waker_->Notify();
    return err;
  }
  std::optional<T> TryReceive() { return ch_.TryReceive(); }
  base::Result<T> Receive(const base::Context& ctx) { return ch_.Receive(ctx); }

  size_t Size() const { return ch_.Size(); }
  size_t Capacity() const { return ch_.Capacity(); }

 private:
  base::Channel<T> ch_;
  std::shared_ptr<LoopWaker> waker_;
};

// A one-slot wake-up: repeated signals before the reader looks collapse into one.
struct Signal {};

}  // namespace ombrel::engine
