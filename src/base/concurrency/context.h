// Cancellation, deadlines and request-scoped values for every blocking call. A Context is a
// cheap handle to shared state; children are cancelled with their parent and see its values.
// Err() gives the fixed errors ContextCanceled() / DeadlineExceeded(), testable with Is().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/errors/error.h"

namespace ombrel::base {

const Error& ContextCanceled();    // "context canceled"
const Error& DeadlineExceeded();   // "context deadline exceeded"

namespace detail {
struct ContextState;
}

// A key for a value carried by a context. Each key object is a distinct key (compared by
// address), and only a value of type T can be stored under it, so code that keeps its keys
// private is the only code that can set or read its values. Define keys with static storage.
template <typename T>
class ContextKey {
 public:
  constexpr ContextKey() = default;
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
};

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Never cancelled, no deadline.
  static Context Background();

  // No error until the context is done; then ContextCanceled() or DeadlineExceeded().
  Error Err() const;
  // Lock-free (an atomic read), unlike Err(): safe on an audio thread's every period.
  bool IsDone() const;
  std::optional<TimePoint> Deadline() const;

  // Blocks until done (true) or until the time has passed (false).
  bool WaitFor(std::chrono::nanoseconds timeout) const;
  bool WaitUntil(TimePoint t) const;
  void Wait() const;

  // Runs fn once when the context is done (at once, on this thread, if it already is), on the
  // thread that cancels it. The returned id removes it with RemoveOnDone. fn must not block.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(uint64_t id) const;

  // The value stored under key by the nearest WithValue on this context's parent chain, or
  // null. The value is immutable and lives at least as long as this context.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

  // Internal: null state is the background context.
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  const std::shared_ptr<detail::ContextState>& state() const { return state_; }

 private:
  const void* FindValue(const void* key) const;

  std::shared_ptr<detail::ContextState> state_;
};

namespace detail {
Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value);
}

// A child carrying value under key, done with its parent and with the parent's deadline. Every
// context derived from it (WithCancel, WithDeadline, WithTimeout, WithValue) sees the value
// unless it stores another under the same key.
template <typename T, typename V>
Context WithValue(const Context& parent, const ContextKey<T>& key, V&& value) {
  return detail::WithValueErased(parent, &key, std::make_shared<const T>(std::forward<V>(value)));
}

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
