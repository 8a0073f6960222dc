// The account service's background tasks (restore, deadline, re-validation, version checks,
// sign-out requests): each runs on a thread of its own that this group owns and joins.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/errors/barrier.h"
#include "base/concurrency/context.h"

namespace ombrel::app {

// Waits until signal ends (true) or caller ends first (false). A background caller never ends.
inline bool WaitForSignal(const base::Context& signal, const base::Context& caller) {
  base::CancelableContext either = base::WithCancel(caller);
  uint64_t id = signal.OnDone(either.cancel);
  either.ctx.Wait();
  signal.RemoveOnDone(id);
  either.cancel();
  return signal.IsDone();
}

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { JoinAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new thread; nothing once JoinAll has finished. Finished threads are joined
  // here, so a long-lived group does not pile them up.
  void Spawn(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    if (closed_) return;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t = base::Thread("Auth", [fn = std::move(fn), done] {
      fn();
      done->store(true);
    });
    tasks_.push_back({std::move(t), std::move(done)});
  }

  // Waits for every task, including tasks that running tasks spawn meanwhile. Never called
  // from one of the group's own tasks.
  void JoinAll() {
    for (;;) {
      std::list<Task> batch;
      {
        std::lock_guard lk(mu_);
        if (tasks_.empty()) {
          closed_ = true;
          return;
        }
        batch.swap(tasks_);
      }
      for (Task& t : batch) t.thread.join();
    }
  }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
  bool closed_ = false;
};

}  // namespace ombrel::app
