// Cancellation and deadlines for every blocking call. A Context is a cheap handle to shared
// state; children are cancelled with their parent. Err() gives the fixed errors
// ContextCanceled() / DeadlineExceeded(), testable with Is().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace ombrel::base {

const Error& ContextCanceled();    // "context canceled"
const Error& DeadlineExceeded();   // "context deadline exceeded"

namespace detail {
struct ContextState;
}

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Never cancelled, no deadline.
  static Context Background();

  // No error until the context is done; then ContextCanceled() or DeadlineExceeded().
  Error Err() const;
  bool IsDone() const { return static_cast<bool>(Err()); }
  std::optional<TimePoint> Deadline() const;

  // Blocks until done (true) or until the time has passed (false).
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(TimePoint t) const;
  void Wait() const;

  // Runs fn once when the context is done (at once, on this thread, if it already is), on the
  // thread that cancels it. The returned id removes it with RemoveOnDone. fn must not block.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(uint64_t id) const;

  // Internal: null state is the background context.
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  const std::shared_ptr<detail::ContextState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::ContextState> state_;
};

// Cancels its context (and the context's children). Safe to call many times, from any thread.
using CancelFunc = std::function<void()>;

struct CancelableContext {
  Context ctx;
  CancelFunc cancel;
};

CancelableContext WithCancel(const Context& parent);
// Done at t (or earlier with the parent); t is kept if the parent's deadline is later.
CancelableContext WithDeadline(const Context& parent, Context::TimePoint t);
CancelableContext WithTimeout(const Context& parent, std::chrono::nanoseconds d);

// Cancels the context when destroyed: for scopes that own a child context.
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc f) : f_(std::move(f)) {}
  ~ScopedCancel() {
    if (f_) f_();
  }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  CancelFunc f_;
};

}  // namespace ombrel::base
