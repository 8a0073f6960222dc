#include "app/overlay/resolve_activity.h"

#include <atomic>
#include <memory>

namespace ombrel::app::overlay {

void ResolveActivity::SetObserver(std::function<void(bool)> observer) {
  std::lock_guard lk(mu_);
  observer_ = std::move(observer);
}

void ResolveActivity::setPipelineResolveActivity(bool active) {
  std::lock_guard lk(mu_);
  pipelineResolveActive_ = active;
  notifyLocked();
}

std::function<void()> ResolveActivity::beginGatewayTestResolveActivity(const base::Context& ctx) {
  {
    std::lock_guard lk(mu_);
    ++gatewayTestResolveCount_;
    notifyLocked();
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto finish = [this, finished] {
    if (finished->exchange(true)) return;
    std::lock_guard lk(mu_);
    --gatewayTestResolveCount_;
    notifyLocked();
  };
  const uint64_t id = ctx.OnDone(finish);
  return [ctx, id, finish] {
    ctx.RemoveOnDone(id);
    finish();
  };
}

void ResolveActivity::notifyLocked() {
  if (observer_) observer_(pipelineResolveActive_ || gatewayTestResolveCount_ > 0);
}

}  // namespace ombrel::app::overlay
