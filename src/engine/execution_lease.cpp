#include "engine/execution_lease.h"

#include <utility>

#include "base/clock.h"

namespace ombrel::engine {

const base::Error& ExecutionCanceled() { return base::ContextCanceled(); }

HoldWaitFunc waitActionHoldContext = [](const base::Context& ctx, std::chrono::nanoseconds d) {
  return base::SystemClock().Sleep(ctx, d);
};

ActionExecutionLease::ActionExecutionLease(std::shared_ptr<ActionExecutionOwner> owner,
                                           uint64_t generation, uint64_t ordinal,
                                           const base::Context& parent)
    : owner_(std::move(owner)),
      generation_(generation),
      ordinal_(ordinal),
      ctx_cancel_(base::WithCancel(parent)),
      ctx_(ctx_cancel_.ctx),
      done_(base::WithCancel(base::Context::Background())) {}

ActionExecutionLease::~ActionExecutionLease() { finish(); }

bool ActionExecutionLease::allowed() const {
  if (ctx_.IsDone()) return false;
  std::lock_guard lock(owner_->mu_);
  return owner_->allowedLocked(this);
}

base::Error ActionExecutionLease::input(const std::function<base::Error()>& step) {
  std::lock_guard step_lock(owner_->step_mu_);
  {
    std::lock_guard lock(owner_->mu_);
    if (ctx_.IsDone() || !owner_->allowedLocked(this)) return ExecutionCanceled();
  }
  // A takeover needs step_mu_, so it cannot slip in between the check and the step.
  return step();
}

void ActionExecutionLease::finish() {
  std::call_once(once_, [this] {
    ctx_cancel_.cancel();
    {
      std::lock_guard lock(owner_->mu_);
      if (owner_->current_ == this) {
        owner_->current_ = nullptr;
        owner_->current_ref_.reset();
      }
    }
    done_.cancel();
  });
}

void ActionExecutionLease::failedRelease() {
  std::lock_guard lock(owner_->mu_);
  owner_->release_failed_ = true;
}

void ActionExecutionLease::WaitFinished() const { done_.ctx.Wait(); }

void ActionExecutionLease::SetSpeakHook(SpeakHook hook) {
  std::lock_guard lock(hooks_mu_);
  speak_ = std::move(hook);
}

void ActionExecutionLease::SetProgressHook(ProgressHook hook) {
  std::lock_guard lock(hooks_mu_);
  progress_ = std::move(hook);
}

void ActionExecutionLease::SetInputAuthority(InputAuthority authority) {
  std::lock_guard lock(hooks_mu_);
  input_authority_ = std::move(authority);
}

base::Error ActionExecutionLease::Input(const std::function<base::Error()>& step) {
  InputAuthority authority;
  {
    std::lock_guard lock(hooks_mu_);
    authority = input_authority_;
  }
  if (!authority) return input(step);
  base::Error result;
  bool ran = false;
  bool accepted = authority([&] {
    ran = true;
    result = input(step);
  });
  if (!accepted || !ran) return ExecutionCanceled();
  return result;
}

base::Error ActionExecutionLease::Speak(const base::Context& ctx, const std::string& text) {
  SpeakHook hook;
  {
    std::lock_guard lock(hooks_mu_);
    hook = speak_;
  }
  if (!hook || !allowed()) return ExecutionCanceled();
  return hook(ctx, text);
}

void ActionExecutionLease::Progress(const std::string& name, int64_t step_index,
                                    int64_t step_count, const std::string& status) {
  ProgressHook hook;
  {
    std::lock_guard lock(hooks_mu_);
    hook = progress_;
  }
  if (hook && allowed()) hook(name, step_index, step_count, status);
}

std::shared_ptr<ActionExecutionOwner> ActionExecutionOwner::New() {
  return std::shared_ptr<ActionExecutionOwner>(new ActionExecutionOwner());
}

bool ActionExecutionOwner::allowedLocked(const ActionExecutionLease* lease) const {
  return !release_failed_ && current_ == lease && lease->generation_ == generation_;
}

bool ActionExecutionOwner::releaseFailed() const {
  std::lock_guard lock(mu_);
  return release_failed_;
}

std::shared_ptr<ActionExecutionLease> ActionExecutionOwner::acquireForOrdinal(
    const base::Context& parent, uint64_t ordinal) {
  std::shared_ptr<ActionExecutionLease> lease;
  // Declared before the locks: the last reference to a lease may go here, and its destructor
  // takes mu_.
  std::shared_ptr<ActionExecutionLease> previous;
  {
    // Waits for an input step in progress: a takeover never interleaves with one.
    std::lock_guard step_lock(step_mu_);
    std::lock_guard lock(mu_);
    if (parent.IsDone()) return nullptr;
    previous = current_ref_.lock();
    if (ordinal != 0 && previous && ordinal < previous->ordinal_) return nullptr;
    ++generation_;
    lease = std::shared_ptr<ActionExecutionLease>(
        new ActionExecutionLease(shared_from_this(), generation_, ordinal, parent));
    current_ = lease.get();
    current_ref_ = lease;
    if (previous) previous->ctx_cancel_.cancel();
  }
  // No time limit: the previous holder releases what it holds and then finishes.
  if (previous) previous->WaitFinished();
  previous.reset();
  if (lease->allowed()) return lease;
  lease->finish();
  return nullptr;
}

void ActionExecutionOwner::cancelCurrent() { cancelBeforeOrdinal(UINT64_MAX, true); }

void ActionExecutionOwner::cancelBeforeOrdinal(uint64_t ordinal) {
  cancelBeforeOrdinal(ordinal, false);
}

void ActionExecutionOwner::cancelBeforeOrdinal(uint64_t ordinal, bool any) {
  std::shared_ptr<ActionExecutionLease> current;  // dropped after the lock, see acquire
  std::lock_guard lock(mu_);
  current = current_ref_.lock();
  if (current && (any || current->ordinal_ < ordinal)) current->ctx_cancel_.cancel();
}

BindingLease bindingExecutionLease(
    const std::vector<std::shared_ptr<ActionExecutionLease>>& leases,
    const std::function<std::shared_ptr<ActionExecutionLease>()>& begin) {
  if (!leases.empty() && leases.front()) {
    if (leases.front()->allowed()) return {leases.front(), false};
    return {nullptr, false};
  }
  return {begin ? begin() : nullptr, true};
}

}  // namespace ombrel::engine
