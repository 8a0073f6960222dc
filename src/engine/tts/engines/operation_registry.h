// The running operations of an engine, so that Cancel and Stop reach each one: every operation
// runs under a context of its own, registered while it runs. Safe from any thread; cancel
// functions are called under the registry's lock and only mark contexts as ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/concurrency/context.h"
#include "engine/interfaces/one_shot_signal.h"

namespace ombrel::tts {

class OperationRegistry {
 public:
  // One operation: its context ends, and it leaves the registry, when it is destroyed.
  class Operation {
   public:
    Operation(Operation&& o) noexcept;
    Operation& operator=(Operation&&) = delete;
    ~Operation();
    const base::Context& ctx() const { return ctx_.ctx; }

   private:
    friend class OperationRegistry;
    Operation(OperationRegistry* r, base::CancelableContext c, uint64_t id)
        : registry_(r), ctx_(std::move(c)), id_(id) {}
    OperationRegistry* registry_;
    base::CancelableContext ctx_;
    uint64_t id_;  // 0: not registered
  };

  // A context derived from ctx; already cancelled (and not registered) while stopping.
  Operation Begin(const base::Context& ctx);
  // Cancels every running operation; with stop, also every later one until Resume. Gives the
  // signal that fires when the operations running now have all ended (none when there are
  // none).
  std::shared_ptr<engine::OneShotSignal> CancelAll(bool stop);
  void Resume();

 private:
  void End(uint64_t id);

  std::mutex mu_;
  uint64_t next_ = 0;
  std::map<uint64_t, base::CancelFunc> active_;
  std::shared_ptr<engine::OneShotSignal> done_;  // while active_ is not empty
  bool stopping_ = false;
};

}  // namespace ombrel::tts
