#include "engine/tts/engines/operation_registry.h"

#include <utility>

namespace ombrel::tts {

OperationRegistry::Operation::Operation(Operation&& o) noexcept
    : registry_(o.registry_), ctx_(std::move(o.ctx_)), id_(std::exchange(o.id_, 0)) {}

OperationRegistry::Operation::~Operation() {
  if (ctx_.cancel) ctx_.cancel();
  if (id_ != 0) registry_->End(id_);
}

OperationRegistry::Operation OperationRegistry::Begin(const base::Context& ctx) {
  base::CancelableContext c = base::WithCancel(ctx);
  std::lock_guard lk(mu_);
  const uint64_t id = ++next_;
  if (stopping_) {
    c.cancel();
    return Operation(this, std::move(c), 0);
  }
  if (active_.empty()) done_ = std::make_shared<engine::OneShotSignal>();
  active_[id] = c.cancel;
  return Operation(this, std::move(c), id);
}

std::shared_ptr<engine::OneShotSignal> OperationRegistry::CancelAll(bool stop) {
  std::lock_guard lk(mu_);
  if (stop) stopping_ = true;
  for (auto& [id, cancel] : active_) cancel();
  return done_;
}

void OperationRegistry::Resume() {
  std::lock_guard lk(mu_);
  stopping_ = false;
}

void OperationRegistry::End(uint64_t id) {
  std::shared_ptr<engine::OneShotSignal> done;
  {
    std::lock_guard lk(mu_);
    active_.erase(id);
    if (active_.empty()) done = std::exchange(done_, nullptr);
  }
  if (done) done->Close();
}

}  // namespace ombrel::tts
