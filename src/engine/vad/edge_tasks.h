// Runs each callback on a thread of its own, so a slow listener never holds up the caller.
// Finished threads are joined as new ones start; the destructor waits for the rest.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ombrel::vad {

class EdgeTasks {
 public:
  EdgeTasks() = default;
  EdgeTasks(const EdgeTasks&) = delete;
  EdgeTasks& operator=(const EdgeTasks&) = delete;
  ~EdgeTasks();

  void Start(std::function<void()> fn);
  // Waits for every task started so far.
  void Wait();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked();

  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace ombrel::vad
