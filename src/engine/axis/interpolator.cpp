#include "engine/axis/interpolator.h"

#include <vector>

#include "base/errors/barrier.h"
#include "engine/axis/easing.h"

namespace ombrel::axis {

Interpolator::Interpolator(std::shared_ptr<engine::VJoyController> vjoy, base::Clock& clock)
    : vjoy_(std::move(vjoy)), clock_(clock) {}

Interpolator::~Interpolator() {
  Stop();
  std::lock_guard lk(tasks_mu_);
  for (Task& t : tasks_) t.thread.join();
}

std::shared_ptr<Interpolator> NewInterpolator(std::shared_ptr<engine::VJoyController> vjoy,
                                              base::Clock& clock) {
  return std::make_shared<Interpolator>(std::move(vjoy), clock);
}

void Interpolator::cancelAxis(const axisKey& key) {
  base::CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    auto it = cancels_.find(key);
    if (it == cancels_.end()) return;
    cancel = std::move(it->second.cancel);
    cancels_.erase(it);
  }
  cancel();
}

void Interpolator::Stop() {
  std::map<axisKey, Registration> taken;
  {
    std::lock_guard lk(mu_);
    taken.swap(cancels_);
  }
  for (auto& [key, reg] : taken) reg.cancel();
}

base::Error Interpolator::SetImmediate(uint64_t device, uint64_t axis, int64_t value) {
  cancelAxis({device, axis});
  return vjoy_->SetAxis(device, axis, value);
}

std::pair<int64_t, bool> Interpolator::valueAt(std::chrono::nanoseconds elapsed, int64_t target,
                                               int64_t duration_ms, const std::string& easing) {
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A ramp without a known shape ends with its first write.
  if (ms >= duration_ms || !isEasing(easing)) return {target, true};
  double t = static_cast<double>(ms) / static_cast<double>(duration_ms);
  return {static_cast<int64_t>(applyEasing(easing, 0, static_cast<double>(target), t)), false};
}

base::Error Interpolator::Interpolate(uint64_t device, uint64_t axis, int64_t target,
                                      int64_t duration_ms, const std::string& easing) {
  axisKey key{device, axis};
  cancelAxis(key);
  if (duration_ms <= 0) return vjoy_->SetAxis(device, axis, target);

  base::CancelableContext cc = base::WithCancel(base::Context::Background());
  uint64_t id;
  {
    std::lock_guard lk(mu_);
    id = ++next_id_;
    cancels_[key] = Registration{id, cc.cancel};
  }
  std::lock_guard lk(tasks_mu_);
  // Reap the tasks that have ended, so the list holds only live ones.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The ramp's time starts now, not when its task gets going.
  base::MonoTime start = clock_.Now();
  base::Ticker ticker = clock_.NewTicker(kTick);
  tasks_.push_back(Task{base::Thread("Axis", [this, cc, id, key, target, duration_ms, easing, done, start,
                                     ticker = std::move(ticker)]() mutable {
                          runRamp(cc.ctx, ticker, start, id, key, target, duration_ms, easing);
                          cc.cancel();  // releases the context
                          done->store(true);
                        }),
                        done});
  return {};
}

void Interpolator::runRamp(const base::Context& ctx, base::Ticker& ticker, base::MonoTime start,
                           uint64_t id, axisKey key, int64_t target, int64_t duration_ms,
                           const std::string& easing) {
  for (;;) {
    if (!ticker.C().Receive(ctx).has_value() || ctx.IsDone()) break;
    auto [value, last] = valueAt(clock_.Since(start), target, duration_ms, easing);
    (void)vjoy_->SetAxis(key.first, key.second, value);  // a ramp on its own has no one to tell
    if (last) break;
  }
  ticker.Stop();
  std::lock_guard lk(mu_);
  auto it = cancels_.find(key);
  if (it != cancels_.end() && it->second.id == id) cancels_.erase(it);
}

base::Error Interpolator::InterpolateForExecution(
    std::shared_ptr<engine::ActionExecutionScope> execution, uint64_t device, uint64_t axis,
    int64_t target, int64_t duration_ms, const std::string& easing) {
  cancelAxis({device, axis});
  // Without a lease (a caller outside any command) the writes go straight to the controller.
  auto write = [&](int64_t value) {
    auto send = [&] { return vjoy_->SetAxis(device, axis, value); };
    return execution ? execution->Input(send) : send();
  };
  if (duration_ms <= 0) return write(target);
  base::Context ctx = execution ? execution->Context() : base::Context::Background();
  base::MonoTime start = clock_.Now();
  base::Ticker ticker = clock_.NewTicker(kTick);
  for (;;) {
    auto tick = ticker.C().Receive(ctx);
    if (!tick.has_value()) return tick.error();
    auto [value, last] = valueAt(clock_.Since(start), target, duration_ms, easing);
    TRY(write(value));
    if (last) return {};
  }
}

}  // namespace ombrel::axis
