#include "engine/vad/edge_tasks.h"

#include "base/errors/barrier.h"

#include <utility>

namespace ombrel::vad {

EdgeTasks::~EdgeTasks() { Wait(); }

void EdgeTasks::Start(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  ReapLocked();
  tasks_.push_back({base::Thread("VAD", [fn = std::move(fn), done] {
                      fn();
                      done->store(true);
                    }),
                    done});
}

void EdgeTasks::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void EdgeTasks::Wait() {
  std::list<Task> all;
  {
    std::lock_guard lock(mu_);
    all.swap(tasks_);
  }
  for (auto& t : all) {
    // A callback that ends up here (through its own SherpaVAD) cannot wait for itself.
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
      continue;
    }
    t.thread.join();
  }
}

}  // namespace ombrel::vad
