#include "app/shell/lifecycle/quit_sequence.h"

namespace ombrel::app {

void QuitSequence::Run() {
  {
    std::unique_lock lk(mu_);
    if (started_) {
      cv_.wait(lk, [&] { return done_; });
      return;
    }
    started_ = true;
  }
  if (steps_) steps_();
  {
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

}  // namespace ombrel::app
