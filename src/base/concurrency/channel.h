// A bounded, thread-safe queue between threads, closed by its producer. Blocking calls take a
// Context and wake as soon as it is done.
//
// Where an item (or space) is available and the context is already done, the context wins: a
// loop over a busy channel still stops when asked to. Wake-ups are sent under the lock, so a
// receiver may destroy the channel as soon as it has the last item.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/concurrency/context.h"
#include "base/errors/error.h"

namespace ombrel::base {

// The error of a send on a closed channel, and of a receive on one closed and drained.
inline const Error& ChannelClosed() {
  static const Error e = Error::New("channel closed");
  return e;
}

template <typename T>
class Channel {
 public:
  // capacity must be at least 1; there is no unbuffered hand-off.
  explicit Channel(size_t capacity) : core_(std::make_shared<Core>()) {
    assert(capacity >= 1);
    core_->capacity = capacity < 1 ? 1 : capacity;
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Never blocks; false when the channel is full or closed.
  bool TrySend(T v) {
    std::lock_guard lk(core_->mu);
    if (core_->closed || core_->items.size() >= core_->capacity) return false;
    core_->items.push_back(std::move(v));
    core_->readable.notify_one();
    return true;
  }

  // Blocks until there is space. Fails with the context's error or ChannelClosed().
  Error Send(const Context& ctx, T v) {
    return Wait(ctx, core_->writable, [&]() -> std::optional<Error> {
      if (core_->closed) return ChannelClosed();
      if (core_->items.size() >= core_->capacity) return std::nullopt;
      core_->items.push_back(std::move(v));
      core_->readable.notify_one();
      return Error();
    });
  }

  // Blocks until an item arrives. Items sent before Close() are still delivered; after that
  // it fails with ChannelClosed(). Fails with the context's error when the context ends.
  Result<T> Receive(const Context& ctx) {
    std::optional<T> out;
    Error err = Wait(ctx, core_->readable, [&]() -> std::optional<Error> {
      if (PopLocked(out)) return Error();
      if (core_->closed) return ChannelClosed();
      return std::nullopt;
    });
    if (err) return Fail(std::move(err));
    return std::move(*out);
  }

  // Like Receive with a timeout of real time; fails with DeadlineExceeded() when it passes.
  Result<T> ReceiveFor(std::chrono::nanoseconds timeout) {
    constexpr std::chrono::nanoseconds kFar = std::chrono::hours(24 * 365 * 100);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        timeout < kFar ? timeout : kFar);  // no overflow for "forever"
    std::optional<T> out;
    std::unique_lock lk(core_->mu);
    core_->readable.wait_until(lk, deadline,
                               [&] { return !core_->items.empty() || core_->closed; });
    if (!PopLocked(out)) return Fail(core_->closed ? ChannelClosed() : DeadlineExceeded());
    return std::move(*out);
  }

  // Never blocks; empty when there is no item (closed or not).
  std::optional<T> TryReceive() {
    std::optional<T> out;
    std::lock_guard lk(core_->mu);
    PopLocked(out);
    return out;
  }

  // Idempotent. Wakes every blocked sender (they fail) and receiver (they drain, then fail).
  void Close() {
    std::lock_guard lk(core_->mu);
    core_->closed = true;
    core_->readable.notify_all();
    core_->writable.notify_all();
  }

  bool Closed() const {
    std::lock_guard lk(core_->mu);
    return core_->closed;
  }
  size_t Size() const {
    std::lock_guard lk(core_->mu);
    return core_->items.size();
  }
  size_t Capacity() const { return core_->capacity; }

 private:
  // Shared with cancellation callbacks, which may still be running after the blocked call
  // has returned and the channel is gone.
  struct Core {
    std::mutex mu;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> items;
    size_t capacity = 1;
    bool closed = false;
  };

  bool PopLocked(std::optional<T>& out) {
    if (core_->items.empty()) return false;
    out.emplace(std::move(core_->items.front()));
    core_->items.pop_front();
    core_->writable.notify_one();
    return true;
  }

  // Runs step under the lock until it gives a result (nullopt: keep waiting), or the context
  // ends. The context callback is only registered when the call really has to block.
  template <typename Step>
  Error Wait(const Context& ctx, std::condition_variable& cv, Step step) {
    std::unique_lock lk(core_->mu);
    if (Error e = ctx.Err()) return e;
    if (std::optional<Error> r = step()) return std::move(*r);
    lk.unlock();
    // Registered without the lock: OnDone runs the callback at once if ctx is already done.
    std::weak_ptr<Core> weak = core_;
    uint64_t id = ctx.OnDone([weak] {
      if (auto c = weak.lock()) {
        std::lock_guard g(c->mu);  // orders the wake-up after the waiter's check
        c->readable.notify_all();
        c->writable.notify_all();
      }
    });
    lk.lock();
    Error result;
    for (;;) {
      if (Error e = ctx.Err()) {
        result = std::move(e);
        break;
      }
      if (std::optional<Error> r = step()) {
        result = std::move(*r);
        break;
      }
      cv.wait(lk);
    }
    // A wake-up meant for a waiter that is leaving on cancellation goes to the next one.
    if (result && result != ChannelClosed()) cv.notify_one();
    lk.unlock();
    ctx.RemoveOnDone(id);
    return result;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace ombrel::base
