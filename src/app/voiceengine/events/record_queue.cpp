#include "app/voiceengine/events/record_queue.h"

#include "base/errors/barrier.h"

#include <utility>

namespace ombrel::app {

void recordQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      queue_.push_back(std::move(task));
      ++posted_;
      if (!worker_.joinable()) worker_ = base::Thread("VoiceEngine", [this] { run(); });
      wake_.notify_one();
      return;
    }
  }
  task();
}

void recordQueue::Wait() {
  std::unique_lock lk(mu_);
  const uint64_t target = posted_;
  ran_.wait(lk, [&] { return done_ >= target; });
}

void recordQueue::Close() {
  std::thread worker;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    worker = std::move(worker_);
    wake_.notify_one();
  }
  if (worker.joinable()) worker.join();
}

void recordQueue::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    wake_.wait(lk, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closed, and nothing left
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    task();
    task = nullptr;  // what it captured goes before it counts as done
    lk.lock();
    ++done_;
    ran_.notify_all();
  }
}

}  // namespace ombrel::app
