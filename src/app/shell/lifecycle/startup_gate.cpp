#include "app/shell/lifecycle/startup_gate.h"

#include "base/text/quote.h"

namespace ombrel::app {

void StartupGate::Arm(std::chrono::nanoseconds timeout) {
  timer_ = clock_.AfterFunc(timeout, [this, timeout] {
    Finish(base::Error::Format("native startup did not become ready within {}",
                               base::FormatDuration(timeout)));
  });
}

bool StartupGate::Finish(base::Error err) {
  {
    std::lock_guard lk(mu_);
    if (result_) return false;
    result_ = std::move(err);
  }
  cv_.notify_all();
  return true;
}

bool StartupGate::Finished() const {
  std::lock_guard lk(mu_);
  return result_.has_value();
}

base::Error StartupGate::Wait(const base::Context& ctx) const {
  std::unique_lock lk(mu_);
  while (!result_) {
    if (auto err = ctx.Err()) return err;
    cv_.wait_for(lk, std::chrono::milliseconds(50));
  }
  return *result_;
}

}  // namespace ombrel::app
