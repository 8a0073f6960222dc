#include "base/concurrency/context.h"

#include "base/time/clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace ombrel::base {

const Error& ContextCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

namespace detail {

// One value of a context's chain; immutable once made, shared by every descendant.
struct ValueNode {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const ValueNode> next;
};

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::atomic<bool> done{false};  // set with err, for readers that must not take mu
  std::optional<Context::TimePoint> deadline;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> on_done;
  // Links to the parent so this node can be detached from it when it finishes first.
  std::weak_ptr<ContextState> parent;
  uint64_t parent_registration = 0;
  // Fires the deadline; stopped when the context finishes first so no timer outlives it.
  Timer deadline_timer;
  // The values this context and its descendants see, nearest first. Set before the state is
  // shared, then only read.
  std::shared_ptr<const ValueNode> values;

  // A child dropped without being cancelled must not stay registered with a long-lived parent.
  ~ContextState() {
    deadline_timer.Stop();
    DetachFromParent(parent_registration);
  }

  void Finish(const Error& e) {
    std::map<uint64_t, std::function<void()>> callbacks;
    Timer timer;
    uint64_t registration;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = e;
      done.store(true, std::memory_order_release);
      callbacks.swap(on_done);
      timer = std::move(deadline_timer);
      registration = parent_registration;
    }
    cv.notify_all();
    timer.Stop();
    for (auto& [id, fn] : callbacks) fn();
    DetachFromParent(registration);
  }

  void DetachFromParent(uint64_t registration) {
    auto p = parent.lock();
    if (!p || registration == 0) return;
    std::function<void()> removed;
    {
      std::lock_guard lk(p->mu);
      auto it = p->on_done.find(registration);
      if (it == p->on_done.end()) return;
      removed = std::move(it->second);
      p->on_done.erase(it);
    }
    // Destroyed outside the parent's lock: its captures may hold contexts of their own.
  }
};

}  // namespace detail

namespace {

std::shared_ptr<detail::ContextState> NewChild(const Context& parent) {
  auto s = std::make_shared<detail::ContextState>();
  const auto& ps = parent.state();
  if (!ps) return s;  // the background context is never done
  {
    std::lock_guard lk(ps->mu);
    s->deadline = ps->deadline;
  }
  s->values = ps->values;
  std::weak_ptr<detail::ContextState> weak_child = s;
  std::weak_ptr<detail::ContextState> weak_parent = ps;
  s->parent = ps;
  uint64_t registration = parent.OnDone([weak_child, weak_parent] {
    auto c = weak_child.lock();
    auto p = weak_parent.lock();
    if (!c) return;
    Error e = ContextCanceled();
    if (p) {
      std::lock_guard lk(p->mu);
      if (p->err) e = p->err;
    }
    c->Finish(e);
  });
  // Under the child's lock: the parent may already be finishing it on another thread.
  std::lock_guard lk(s->mu);
  s->parent_registration = registration;
  return s;
}

}  // namespace

Context Context::Background() { return Context(nullptr); }

bool Context::IsDone() const {
  return state_ && state_->done.load(std::memory_order_acquire);
}

Error Context::Err() const {
  if (!state_) return Error();
  std::lock_guard lk(state_->mu);
  return state_->err;
}

std::optional<Context::TimePoint> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

bool Context::WaitUntil(TimePoint t) const {
  if (!state_) return false;
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_until(lk, t, [&] { return static_cast<bool>(state_->err); });
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  return WaitUntil(std::chrono::steady_clock::now() + timeout);
}

void Context::Wait() const {
  if (!state_) return;
  std::unique_lock lk(state_->mu);
  state_->cv.wait(lk, [&] { return static_cast<bool>(state_->err); });
}

uint64_t Context::OnDone(std::function<void()> fn) const {
  if (!state_) return 0;
  {
    std::lock_guard lk(state_->mu);
    if (!state_->err) {
      uint64_t id = state_->next_id++;
      state_->on_done.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveOnDone(uint64_t id) const {
  if (!state_ || id == 0) return;
  std::function<void()> removed;
  std::lock_guard lk(state_->mu);
  auto it = state_->on_done.find(id);
  if (it == state_->on_done.end()) return;
  removed = std::move(it->second);
  state_->on_done.erase(it);
  // `removed` is declared before the lock, so it is destroyed after the lock is released: its
  // captures may hold the last reference to a child of this context.
}

const void* Context::FindValue(const void* key) const {
  if (!state_) return nullptr;
  for (const detail::ValueNode* n = state_->values.get(); n; n = n->next.get()) {
    if (n->key == key) return n->value.get();
  }
  return nullptr;
}

namespace detail {
Context WithValueErased(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto s = NewChild(parent);
  s->values = std::make_shared<const ValueNode>(ValueNode{key, std::move(value), s->values});
  return Context(s);
}
}  // namespace detail

namespace {
CancelFunc CancelOf(const std::shared_ptr<detail::ContextState>& s) {
  std::weak_ptr<detail::ContextState> weak = s;
  return [weak] {
    if (auto c = weak.lock()) c->Finish(ContextCanceled());
  };
}
}  // namespace

CancelableContext WithCancel(const Context& parent) {
  auto s = NewChild(parent);
  return {Context(s), CancelOf(s)};
}

CancelableContext WithDeadline(const Context& parent, Context::TimePoint t) {
  auto s = NewChild(parent);
  bool expired = false;
  {
    std::lock_guard lk(s->mu);
    if (s->deadline && *s->deadline <= t) return {Context(s), CancelOf(s)};
    s->deadline = t;
    expired = std::chrono::steady_clock::now() >= t;
  }
  if (expired) {
    s->Finish(DeadlineExceeded());
  } else {
    std::weak_ptr<detail::ContextState> weak = s;
    Timer timer = SystemClock().AfterFunc(t - std::chrono::steady_clock::now(), [weak] {
      if (auto c = weak.lock()) c->Finish(DeadlineExceeded());
    });
    std::lock_guard lk(s->mu);
    if (s->err) {
      timer.Stop();  // cancelled by its parent while the timer was being armed
    } else {
      s->deadline_timer = std::move(timer);
    }
  }
  return {Context(s), CancelOf(s)};
}

CancelableContext WithTimeout(const Context& parent, std::chrono::nanoseconds d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
}

}  // namespace ombrel::base
