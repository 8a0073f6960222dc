// The execution lease: one owner per pipeline hands out leases so that only one command acts
// at a time. A newer command takes the lease away and waits until the older holder finished
// it; every input step runs through the lease and is refused once the lease was taken away.
// Releases never pass through the lease, so what was pressed is always released. A failed
// release latches the owner: it refuses all input and leases for the rest of its life.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "engine/execution/action_execution_scope.h"

namespace ombrel::engine {

// The error of refused input; tested by identity. It is the context package's fixed
// "context canceled".
const base::Error& ExecutionCanceled();

// Capabilities of a scope that holders look for with dynamic_cast.
class ActionExecutionSpeaker {
 public:
  virtual ~ActionExecutionSpeaker() = default;
  virtual base::Error Speak(const base::Context& ctx, const std::string& text) = 0;
};

class ActionExecutionProgress {
 public:
  virtual ~ActionExecutionProgress() = default;
  virtual void Progress(const std::string& name, int64_t step_index, int64_t step_count,
                        const std::string& status) = 0;
};

class ActionExecutionOwner;

class actionExecutionLease final : public ActionExecutionScope,
                                   public ActionExecutionSpeaker,
                                   public ActionExecutionProgress {
 public:
  using SpeakHook = std::function<base::Error(const base::Context&, const std::string&)>;
  using ProgressHook = std::function<void(const std::string& name, int64_t step_index,
                                          int64_t step_count, const std::string& status)>;
  // Runs the given step (and returns true) only while the holder's own authority holds.
  using InputAuthority = std::function<bool(const std::function<void()>& step)>;

  ~actionExecutionLease() override;
  actionExecutionLease(const actionExecutionLease&) = delete;
  actionExecutionLease& operator=(const actionExecutionLease&) = delete;

  uint64_t ordinal() const { return ordinal_; }
  uint64_t generation() const { return generation_; }

  // The lease may still act: not cancelled, still current, owner not release-failed.
  bool allowed() const;
  // Runs one step in the owner's single input slot, or refuses with ExecutionCanceled().
  base::Error input(const std::function<base::Error()>& step);
  // Ends the lease: cancels it, stops it being current, wakes a waiting successor. Idempotent,
  // never waits. Destroying an unfinished lease finishes it.
  void finish();
  // Latches the owner: no further input or leases.
  void failedRelease();
  // Cancels the lease without finishing it: it stays current, so a successor still waits
  // until its holder finishes it.
  const base::CancelFunc& cancelFunc() const { return ctx_cancel_.cancel; }

  // Hooks set by the holder after issue.
  void SetSpeakHook(SpeakHook hook);
  void SetProgressHook(ProgressHook hook);
  void SetInputAuthority(InputAuthority authority);

  // ActionExecutionScope
  base::Context Context() const override { return ctx_; }
  base::Error Input(const std::function<base::Error()>& step) override;
  void ReleaseFailed() override { failedRelease(); }
  // ActionExecutionSpeaker, ActionExecutionProgress
  base::Error Speak(const base::Context& ctx, const std::string& text) override;
  void Progress(const std::string& name, int64_t step_index, int64_t step_count,
                const std::string& status) override;

 private:
  friend class ActionExecutionOwner;
  actionExecutionLease(std::shared_ptr<ActionExecutionOwner> owner, uint64_t generation,
                       uint64_t ordinal, const base::Context& parent);

  const std::shared_ptr<ActionExecutionOwner> owner_;
  const uint64_t generation_;
  const uint64_t ordinal_;
  base::CancelableContext ctx_cancel_;
  base::Context ctx_;
  bool finished_ = false;  // guarded by the owner's mu_
  std::once_flag once_;

  mutable std::mutex hooks_mu_;
  SpeakHook speak_;
  ProgressHook progress_;
  InputAuthority input_authority_;
};

class ActionExecutionOwner final : public std::enable_shared_from_this<ActionExecutionOwner> {
 public:
  static std::shared_ptr<ActionExecutionOwner> New();

  // A new lease that took over the current one, once its holder finished it; none when the
  // parent has ended, a newer streaming request holds the lease (a lower non-zero ordinal), a
  // still newer command took over meanwhile, or the owner is release-failed. A null parent
  // counts as the background context.
  std::shared_ptr<actionExecutionLease> acquireForOrdinal(const base::Context& parent,
                                                          uint64_t ordinal);
  // Cancels the current lease (it stays current until its holder finishes it). Never waits
  // for an input step in progress, so a stop is not held up by a holder stuck in a driver.
  void cancelCurrent();
  // The same, only when the current lease's ordinal is lower than ordinal.
  void cancelBeforeOrdinal(uint64_t ordinal);
  // For a stopping pipeline: cancels the current lease, refuses every later lease and input,
  // and ends the waits of acquisitions in progress (they return none). Never waits, not even
  // for a step stuck in the input layer: that step ends when its call returns.
  void close();

  bool releaseFailed() const;
  // Whether the given thread is inside an input step now.
  bool inputStepRunningOn(std::thread::id thread) const;

 private:
  friend class actionExecutionLease;
  ActionExecutionOwner() = default;
  bool allowedLocked(const actionExecutionLease* lease) const;
  void cancelBeforeOrdinal(uint64_t ordinal, bool any);

  mutable std::mutex mu_;
  // Signalled when the input slot frees, a lease finishes or the owner closes.
  std::condition_variable changed_;
  uint64_t generation_ = 0;
  // The current lease; the pointer identifies it, the weak reference reaches it while it lives
  // (a destroyed lease has finished and is no longer current).
  const actionExecutionLease* current_ = nullptr;
  std::weak_ptr<actionExecutionLease> current_ref_;
  bool release_failed_ = false;
  bool closed_ = false;
  // The one input slot: steps never overlap, and a takeover waits for a running step. It is a
  // flag rather than a held mutex so that closing can end every wait for it.
  bool step_running_ = false;
  std::thread::id step_thread_;
};

// The lease for executing one binding: the caller's first lease when there is one (not owned;
// none when it may no longer act), else a new one from begin that the caller owns and finishes.
struct BindingLease {
  std::shared_ptr<actionExecutionLease> lease;
  bool owned = false;
};
BindingLease bindingExecutionLease(
    const std::vector<std::shared_ptr<actionExecutionLease>>& leases,
    const std::function<std::shared_ptr<actionExecutionLease>()>& begin);

// The hold wait while a key, button or axis is held: the context's error when it ends first,
// none when the duration passed. Replaceable (tests put a fake clock behind it).
using HoldWaitFunc = std::function<base::Error(const base::Context&, std::chrono::nanoseconds)>;
extern HoldWaitFunc waitActionHoldContext;

}  // namespace ombrel::engine
