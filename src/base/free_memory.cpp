#include "base/free_memory.h"

#include <malloc.h>

namespace ombrel::base {

QuietReleaser::QuietReleaser(std::chrono::milliseconds quiet, std::function<void()> release)
    : quiet_(quiet), release_(std::move(release)) {}

QuietReleaser::~QuietReleaser() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QuietReleaser::Request() {
  std::lock_guard lk(mu_);
  if (stop_) return;
  due_ = std::chrono::steady_clock::now() + quiet_;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
}

uint64_t QuietReleaser::Releases() {
  std::lock_guard lk(mu_);
  return releases_;
}

void QuietReleaser::run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (!due_) {
      cv_.wait(lk);
      continue;
    }
    // A request while waiting moves the time on; only a whole quiet period releases.
    const auto due = *due_;
    if (cv_.wait_until(lk, due, [&] { return stop_ || *due_ != due; })) continue;
    due_.reset();
    lk.unlock();
    release_();
    lk.lock();
    ++releases_;
  }
}

void ReleaseFreeMemoryWhenQuiet() {
  static QuietReleaser releaser(kFreeMemoryQuiet, [] { malloc_trim(0); });
  releaser.Request();
}

}  // namespace ombrel::base
