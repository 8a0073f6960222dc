// The quit sequence: the first call runs the steps; a call made while they run waits until they
// have finished; every later call returns at once. The quitting flag, once set, stays set.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace ombrel::app {

class QuitSequence {
 public:
  explicit QuitSequence(std::function<void()> steps) : steps_(std::move(steps)) {}

  void Run();
  // Set by the steps (through SetQuitting) and read by the before-close callback without a lock.
  bool Quitting() const { return quitting_.load(); }
  void SetQuitting() { quitting_ = true; }

 private:
  std::function<void()> steps_;
  std::atomic<bool> quitting_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;  // guarded by mu_
  bool done_ = false;     // guarded by mu_
};

}  // namespace ombrel::app
