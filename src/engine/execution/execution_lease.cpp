#include "engine/execution/execution_lease.h"

#include <utility>

#include "base/time/clock.h"
#include "base/errors/scope_exit.h"

namespace ombrel::engine {

const base::Error& ExecutionCanceled() { return base::ContextCanceled(); }

HoldWaitFunc waitActionHoldContext = [](const base::Context& ctx, std::chrono::nanoseconds d) {
  return base::SystemClock().Sleep(ctx, d);
};

actionExecutionLease::actionExecutionLease(std::shared_ptr<ActionExecutionOwner> owner,
                                           uint64_t generation, uint64_t ordinal,
                                           const base::Context& parent)
    : owner_(std::move(owner)),
      generation_(generation),
      ordinal_(ordinal),
      ctx_cancel_(base::WithCancel(parent)),
      ctx_(ctx_cancel_.ctx) {}

actionExecutionLease::~actionExecutionLease() { finish(); }

bool actionExecutionLease::allowed() const {
  if (ctx_.IsDone()) return false;
  std::lock_guard lock(owner_->mu_);
  return owner_->allowedLocked(this);
}

base::Error actionExecutionLease::input(const std::function<base::Error()>& step) {
  {
    std::unique_lock lock(owner_->mu_);
    owner_->changed_.wait(lock, [&] { return !owner_->step_running_ || owner_->closed_; });
    if (ctx_.IsDone() || !owner_->allowedLocked(this)) return ExecutionCanceled();
    // Holding the slot, not the lock: cancelling and closing never wait for the step.
    owner_->step_running_ = true;
    owner_->step_thread_ = std::this_thread::get_id();
  }
  const base::ScopeExit freeSlot{[this] {
    std::lock_guard lock(owner_->mu_);
    owner_->step_running_ = false;
    owner_->step_thread_ = {};
    owner_->changed_.notify_all();
  }};
  return step();
}

void actionExecutionLease::finish() {
  std::call_once(once_, [this] {
    ctx_cancel_.cancel();
    std::lock_guard lock(owner_->mu_);
    if (owner_->current_ == this) {
      owner_->current_ = nullptr;
      owner_->current_ref_.reset();
    }
    finished_ = true;
    owner_->changed_.notify_all();
  });
}

void actionExecutionLease::failedRelease() {
  std::lock_guard lock(owner_->mu_);
  owner_->release_failed_ = true;
}

void actionExecutionLease::SetSpeakHook(SpeakHook hook) {
  std::lock_guard lock(hooks_mu_);
  speak_ = std::move(hook);
}

void actionExecutionLease::SetProgressHook(ProgressHook hook) {
  std::lock_guard lock(hooks_mu_);
  progress_ = std::move(hook);
}

void actionExecutionLease::SetInputAuthority(InputAuthority authority) {
  std::lock_guard lock(hooks_mu_);
  input_authority_ = std::move(authority);
}

base::Error actionExecutionLease::Input(const std::function<base::Error()>& step) {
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

base::Error actionExecutionLease::Speak(const base::Context& ctx, const std::string& text) {
  SpeakHook hook;
  {
    std::lock_guard lock(hooks_mu_);
    hook = speak_;
  }
  if (!hook || !allowed()) return ExecutionCanceled();
  return hook(ctx, text);
}

void actionExecutionLease::Progress(const std::string& name, int64_t step_index,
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

bool ActionExecutionOwner::allowedLocked(const actionExecutionLease* lease) const {
  return !release_failed_ && !closed_ && current_ == lease && lease->generation_ == generation_;
}

bool ActionExecutionOwner::releaseFailed() const {
  std::lock_guard lock(mu_);
  return release_failed_;
}

bool ActionExecutionOwner::inputStepRunningOn(std::thread::id thread) const {
  std::lock_guard lock(mu_);
  return step_running_ && step_thread_ == thread;
}

std::shared_ptr<actionExecutionLease> ActionExecutionOwner::acquireForOrdinal(
    const base::Context& parent, uint64_t ordinal) {
  std::shared_ptr<actionExecutionLease> lease;
  // Declared before the lock: the last reference to a lease may go here, and its destructor
  // takes mu_.
  std::shared_ptr<actionExecutionLease> previous;
  {
    std::unique_lock lock(mu_);
    // A takeover never interleaves with an input step: it waits for a running one.
    changed_.wait(lock, [&] { return !step_running_ || closed_; });
    if (closed_ || parent.IsDone()) return nullptr;
    previous = current_ref_.lock();
    if (ordinal != 0 && previous && ordinal < previous->ordinal_) return nullptr;
    ++generation_;
    lease = std::shared_ptr<actionExecutionLease>(
        new actionExecutionLease(shared_from_this(), generation_, ordinal, parent));
    current_ = lease.get();
    current_ref_ = lease;
    if (previous) {
      previous->ctx_cancel_.cancel();
      // No time limit: the previous holder releases what it holds and then finishes.
      changed_.wait(lock, [&] { return previous->finished_ || closed_; });
    }
  }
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
  std::shared_ptr<actionExecutionLease> current;  // dropped after the lock, see acquire
  std::lock_guard lock(mu_);
  current = current_ref_.lock();
  if (current && (any || current->ordinal_ < ordinal)) current->ctx_cancel_.cancel();
}

void ActionExecutionOwner::close() {
  std::shared_ptr<actionExecutionLease> current;  // dropped after the lock, see acquire
  std::lock_guard lock(mu_);
  closed_ = true;
  current = current_ref_.lock();
  if (current) current->ctx_cancel_.cancel();
  changed_.notify_all();
}

BindingLease bindingExecutionLease(
    const std::vector<std::shared_ptr<actionExecutionLease>>& leases,
    const std::function<std::shared_ptr<actionExecutionLease>()>& begin) {
  if (!leases.empty() && leases.front()) {
    if (leases.front()->allowed()) return {leases.front(), false};
    return {nullptr, false};
  }
  return {begin ? begin() : nullptr, true};
}

}  // namespace ombrel::engine
