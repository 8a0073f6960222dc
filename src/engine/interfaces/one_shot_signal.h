// A signal that is closed once and then stays closed: what a request hands back to say it has
// finished. Shared between the side that closes it and any number of waiters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ombrel::engine {

class OneShotSignal {
 public:
  // Idempotent; wakes every waiter.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  void Wait() const {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_; });
  }
  // True when closed before the timeout passed.
  bool WaitFor(std::chrono::nanoseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace ombrel::engine
