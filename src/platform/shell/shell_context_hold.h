// A holder's use of the shell's context, from start-up until the holder lets it go at shutdown.
#pragma once

#include <condition_variable>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "platform/shell/shell_context.h"

namespace ombrel::platform {

// The shell destroys its context once its shutdown callback returns, while a holder's threads
// (workers, the tray's, the bridge's calls) may live on. Every use runs inside the hold; Release
// waits for the uses under way and refuses every later one, so none reaches a destroyed context.
// Uses do not exclude each other: one may block on the shell's loop while the loop's own
// callbacks use the hold too.
class ShellContextHold {
 public:
  void Attach(ShellContext* ctx) {
    std::lock_guard lk(mu_);
    ctx_ = ctx;
  }

  // Not from inside a use on the same thread: it would wait for itself.
  void Release() {
    std::unique_lock lk(mu_);
    ctx_ = nullptr;
    idle_.wait(lk, [this] { return uses_ == 0; });
  }

  bool Attached() const {
    std::lock_guard lk(mu_);
    return ctx_ != nullptr;
  }

  // Runs use(context) while the context is held; false, and use not run, when none is.
  template <typename F>
  bool Use(F&& use) {
    ShellContext* ctx = nullptr;
    {
      std::lock_guard lk(mu_);
      if (!ctx_) return false;
      ctx = ctx_;
      ++uses_;
    }
    struct Done {
      ShellContextHold& hold;
      ~Done() {
        std::lock_guard lk(hold.mu_);
        if (--hold.uses_ == 0) hold.idle_.notify_all();
      }
    } done{*this};
    std::forward<F>(use)(*ctx);
    return true;
  }

  void Emit(const std::string& name, const nlohmann::json& payload) {
    Use([&](ShellContext& ctx) { ctx.EmitEvent(name, payload); });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  ShellContext* ctx_ = nullptr;  // under mu_
  int uses_ = 0;                 // under mu_
};

}  // namespace ombrel::platform
