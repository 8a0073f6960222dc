// One long-lived thread for the small records a spoken command hands off on its way to
// resolution (the attribution milestones of every utterance): posting is a push and a wake-up,
// where a thread of its own per record would cost its creation on the controller's task
// before each command is resolved.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ombrel::app {

class recordQueue {
 public:
  recordQueue() = default;
  recordQueue(const recordQueue&) = delete;
  recordQueue& operator=(const recordQueue&) = delete;
  ~recordQueue() { Close(); }

  // Runs task on the queue's thread, after those posted before it; the thread starts with the
  // first task. After Close the task runs at once on the caller's thread, so none is lost.
  void Post(std::function<void()> task);
  // Returns once every task posted before the call has run.
  void Wait();
  // Runs what is queued, then ends the thread. Must not be called from a task.
  void Close();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;  // a task or Close for the thread
  std::condition_variable ran_;   // a task finished, for Wait
  std::deque<std::function<void()>> queue_;
  uint64_t posted_ = 0, done_ = 0;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace ombrel::app
