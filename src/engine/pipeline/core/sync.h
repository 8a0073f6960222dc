// Small synchronisation pieces of the pipeline: a wait group, a gate that keeps callbacks out
// of an object that is going away, and a group that owns short-lived task threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/errors/barrier.h"

namespace ombrel::engine {

// Counts work in progress; Wait blocks until the count is back at zero.
class WaitGroup {
 public:
  void Add(int64_t n = 1) {
    std::lock_guard lk(mu_);
    count_ += n;
    if (count_ <= 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lk(mu_);
    zero_.wait(lk, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int64_t count_ = 0;
};

// Callbacks handed to components (audio, push-to-talk, speech requests) may outlive the
// object that registered them: a component is free to keep calling them. Each callback holds
// the gate; once the owner closes it, late calls return at once, and Close waits for the calls
// already inside. Close must not be called from inside a callback.
class CallbackGate {
 public:
  bool Enter() {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void Leave() {
    std::lock_guard lk(mu_);
    if (--inside_ == 0) idle_.notify_all();
  }
  void Close() {
    std::unique_lock lk(mu_);
    closed_ = true;
    idle_.wait(lk, [&] { return inside_ == 0; });
  }

  // Runs fn only while the gate is open.
  template <typename Fn>
  static void Run(const std::shared_ptr<CallbackGate>& gate, Fn&& fn) {
    if (!gate->Enter()) return;
    struct Leaver {
      CallbackGate* g;
      ~Leaver() { g->Leave(); }
    } leaver{gate.get()};
    fn();
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int64_t inside_ = 0;
  bool closed_ = false;
};

// Owns the threads of short-lived tasks so that every one of them is joined: finished ones
// when the next task starts, the rest in Wait (and at destruction).
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Go(std::function<void()> fn) {
    auto done = std::make_shared<bool>(false);
    std::lock_guard lk(mu_);
    ReapLocked();
    tasks_.push_back(Task{{}, done});
    Task& task = tasks_.back();
    task.thread = base::Thread("Pipeline", [this, done, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // what the task captured goes before it counts as finished
      std::lock_guard g(mu_);
      *done = true;
    });
  }

  // Joins every task started so far, and those they start meanwhile. A task that calls Wait
  // on its own group, and one whose thread leave names when it is looked at, are left for a
  // later Wait.
  void Wait(const std::function<bool(std::thread::id)>& leave = nullptr) {
    for (;;) {
      std::list<Task> taken;
      {
        std::lock_guard lk(mu_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
          if (it->thread.get_id() == std::this_thread::get_id() ||
              (leave && leave(it->thread.get_id()))) {
            ++it;
          } else {
            auto next = std::next(it);
            taken.splice(taken.end(), tasks_, it);
            it = next;
          }
        }
      }
      if (taken.empty()) return;
      for (Task& t : taken) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by mu_
  };

  void ReapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (*it->done) {
        // Finished its work; it only has to leave the lambda, which takes no lock.
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace ombrel::engine
