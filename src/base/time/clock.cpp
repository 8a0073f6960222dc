#include "base/time/clock.h"

#include "base/errors/barrier.h"
#include "base/time/clock_task.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ombrel::base {
namespace {

using std::chrono::nanoseconds;

using clock_detail::After;

// The one thread that serves every timer and ticker of the system clock.
class Scheduler {
 public:
  using Task = clock_detail::Task;

  static Scheduler& Get() {
    static Scheduler* s = new Scheduler();  // never destroyed: outlives every timer
    return *s;
  }

  // Returns whether the task was armed before.
  bool Arm(const std::shared_ptr<Task>& t, MonoTime due) {
    std::lock_guard lk(mu_);
    bool was = DisarmLocked(*t);
    InsertLocked(t, due);
    return was;
  }

  bool Disarm(Task& t) {
    std::lock_guard lk(mu_);
    return DisarmLocked(t);
  }

  template <typename F>
  auto Locked(F f) {
    std::lock_guard lk(mu_);
    return f();
  }

 private:
  bool DisarmLocked(Task& t) {
    if (!t.armed) return false;
    tasks_.erase(t.key);
    t.armed = false;
    return true;
  }

  void InsertLocked(const std::shared_ptr<Task>& t, MonoTime due) {
    t->key = {due, next_seq_++};
    t->armed = true;
    bool earliest = tasks_.empty() || t->key < tasks_.begin()->first;
    tasks_.emplace(t->key, t);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    if (earliest) cv_.notify_one();
  }

  void Run() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (tasks_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = tasks_.begin();
      MonoTime now = std::chrono::steady_clock::now();
      MonoTime due = first->first.first;
      if (now < due) {
        cv_.wait_until(lk, due);
        continue;
      }
      std::shared_ptr<Task> task = std::move(first->second);
      tasks_.erase(first);
      task->armed = false;
      nanoseconds period = task->OnDueLocked(due);
      if (period > nanoseconds::zero()) {
        // Ticks missed while the thread lagged are skipped, keeping to the original grid.
        MonoTime next = After(due, period);
        if (next <= now) next = After(due, period * (1 + (now - due) / period));
        InsertLocked(task, next);
        continue;
      }
      lk.unlock();
      task->Fire();
      task.reset();  // the callback's captures may take this lock as they are destroyed
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<MonoTime, uint64_t>, std::shared_ptr<Task>> tasks_;
  uint64_t next_seq_ = 0;
  bool started_ = false;
};

void CheckPeriod(nanoseconds period) {
  if (period <= nanoseconds::zero()) {
    std::fputs("non-positive interval for NewTicker\n", stderr);
    std::abort();
  }
}

class SystemTimer final : public Timer::Impl,
                          public Scheduler::Task,
                          public std::enable_shared_from_this<SystemTimer> {
 public:
  explicit SystemTimer(std::function<void()> fn) : fn_(std::move(fn)) {}

  bool Stop() override { return Scheduler::Get().Disarm(*this); }
  bool Reset(nanoseconds d) override {
    return Scheduler::Get().Arm(shared_from_this(), After(std::chrono::steady_clock::now(), d));
  }
  nanoseconds OnDueLocked(MonoTime) override { return nanoseconds::zero(); }
  void Fire() override { (void)Barrier("Timer", fn_); }

 private:
  const std::function<void()> fn_;
};

class SystemTicker final : public Ticker::Impl,
                           public Scheduler::Task,
                           public std::enable_shared_from_this<SystemTicker> {
 public:
  explicit SystemTicker(nanoseconds period) : period_(period) {}

  void Stop() override { Scheduler::Get().Disarm(*this); }
  void Reset(nanoseconds period) override {
    CheckPeriod(period);
    Scheduler::Get().Locked([&] { period_ = period; });
    Scheduler::Get().Arm(shared_from_this(), After(std::chrono::steady_clock::now(), period));
  }
  // Sent under the scheduler's lock so that no tick slips out after Stop() returns.
  nanoseconds OnDueLocked(MonoTime due) override {
    C().TrySend(due);
    return period_;
  }

 private:
  nanoseconds period_;  // guarded by the scheduler's lock
};

class RealClock final : public Clock {
 public:
  MonoTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }

  Error Sleep(const Context& ctx, nanoseconds d) override {
    if (Error e = ctx.Err()) return e;
    if (d <= nanoseconds::zero()) return Error();
    if (!ctx.state()) {  // the background context can never wake us early
      std::this_thread::sleep_for(d);
      return Error();
    }
    if (ctx.WaitUntil(After(Now(), d))) return ctx.Err();
    return Error();
  }

  Error SleepUntil(const Context& ctx, MonoTime t) override {
    if (Error e = ctx.Err()) return e;
    if (!ctx.state()) {
      std::this_thread::sleep_until(t);
      return Error();
    }
    if (ctx.WaitUntil(t)) return ctx.Err();
    return Error();
  }

  Timer AfterFunc(nanoseconds d, std::function<void()> fn) override {
    auto t = std::make_shared<SystemTimer>(std::move(fn));
    t->Reset(d);
    return Timer(t);
  }

  Ticker NewTicker(nanoseconds period) override {
    auto t = std::make_shared<SystemTicker>(period);
    t->Reset(period);
    return Ticker(t);
  }
};

}  // namespace

Clock& SystemClock() {
  static RealClock* clock = new RealClock();  // never destroyed: used by detached threads
  return *clock;
}

}  // namespace ombrel::base
