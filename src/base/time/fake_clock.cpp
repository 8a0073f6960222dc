#include "base/time/fake_clock.h"

#include "base/errors/barrier.h"
#include "base/time/clock_task.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace ombrel::base {

using std::chrono::nanoseconds;

using clock_detail::After;
using clock_detail::Task;

namespace detail {

struct FakeClockState {
  mutable std::mutex mu;
  // Signalled when a sleeper is woken and when a task is armed.
  mutable std::condition_variable cv;
  MonoTime now;
  const MonoTime mono_start;
  const WallTime wall_start;
  std::map<std::pair<MonoTime, uint64_t>, std::shared_ptr<Task>> tasks;
  uint64_t next_seq = 0;

  FakeClockState(MonoTime m, WallTime w) : now(m), mono_start(m), wall_start(w) {}

  void ArmLocked(const std::shared_ptr<Task>& t, nanoseconds after) {
    DisarmLocked(*t);
    t->key = {After(now, after), next_seq++};
    t->armed = true;
    tasks.emplace(t->key, t);
    cv.notify_all();
  }

  bool DisarmLocked(Task& t) {
    if (!t.armed) return false;
    tasks.erase(t.key);
    t.armed = false;
    return true;
  }
};

}  // namespace detail

namespace {

using State = detail::FakeClockState;

class Sleeper final : public Task {
 public:
  nanoseconds OnDueLocked(MonoTime) override {
    woken = true;
    return nanoseconds::zero();
  }
  bool woken = false;  // guarded by the clock's lock
};

class FakeTimer final : public Timer::Impl,
                        public Task,
                        public std::enable_shared_from_this<FakeTimer> {
 public:
  FakeTimer(std::weak_ptr<State> s, std::function<void()> fn)
      : state_(std::move(s)), fn_(std::move(fn)) {}

  bool Stop() override {
    auto s = state_.lock();
    if (!s) return false;
    std::lock_guard lk(s->mu);
    return s->DisarmLocked(*this);
  }
  bool Reset(nanoseconds d) override {
    auto s = state_.lock();
    if (!s) return false;
    std::lock_guard lk(s->mu);
    bool was = armed;
    s->ArmLocked(shared_from_this(), d);
    return was;
  }
  nanoseconds OnDueLocked(MonoTime) override { return nanoseconds::zero(); }
  void Fire() override { (void)Barrier("Timer", fn_); }

 private:
  std::weak_ptr<State> state_;
  const std::function<void()> fn_;
};

void CheckPeriod(nanoseconds period) {
  if (period <= nanoseconds::zero()) {
    std::fputs("non-positive interval for NewTicker\n", stderr);
    std::abort();
  }
}

class FakeTicker final : public Ticker::Impl,
                         public Task,
                         public std::enable_shared_from_this<FakeTicker> {
 public:
  explicit FakeTicker(std::weak_ptr<State> s) : state_(std::move(s)) {}

  void Stop() override {
    if (auto s = state_.lock()) {
      std::lock_guard lk(s->mu);
      s->DisarmLocked(*this);
    }
  }
  void Reset(nanoseconds period) override {
    CheckPeriod(period);
    if (auto s = state_.lock()) {
      std::lock_guard lk(s->mu);
      period_ = period;
      s->ArmLocked(shared_from_this(), period);
    }
  }
  nanoseconds OnDueLocked(MonoTime due) override {
    C().TrySend(due);
    return period_;
  }

 private:
  std::weak_ptr<State> state_;
  nanoseconds period_{1};  // guarded by the clock's lock
};

}  // namespace

FakeClock::FakeClock() : FakeClock(WallTime(std::chrono::seconds(1704067200))) {}

FakeClock::FakeClock(WallTime start)
    : state_(std::make_shared<detail::FakeClockState>(MonoTime(std::chrono::hours(24)), start)) {}

FakeClock::~FakeClock() = default;

MonoTime FakeClock::Now() const {
  std::lock_guard lk(state_->mu);
  return state_->now;
}

WallTime FakeClock::WallNow() const {
  std::lock_guard lk(state_->mu);
  return state_->wall_start +
         std::chrono::duration_cast<WallTime::duration>(state_->now - state_->mono_start);
}

Error FakeClock::Sleep(const Context& ctx, nanoseconds d) {
  if (Error e = ctx.Err()) return e;
  if (d <= nanoseconds::zero()) return Error();
  return SleepLocked(ctx, [d](const State& s) { return After(s.now, d); });
}

Error FakeClock::SleepUntil(const Context& ctx, MonoTime t) {
  if (Error e = ctx.Err()) return e;
  return SleepLocked(ctx, [t](const State&) { return t; });
}

// The wake-up time is worked out under the clock's lock, so an Advance on another thread
// cannot fall between reading the time and arming the sleeper.
template <typename Due>
Error FakeClock::SleepLocked(const Context& ctx, Due due) {
  std::shared_ptr<State> s = state_;
  std::weak_ptr<State> weak = s;
  // Registered before taking the lock: OnDone runs the callback at once if ctx is done.
  uint64_t id = ctx.OnDone([weak] {
    if (auto st = weak.lock()) {
      std::lock_guard g(st->mu);
      st->cv.notify_all();
    }
  });
  auto sleeper = std::make_shared<Sleeper>();
  bool woken;
  {
    std::unique_lock lk(s->mu);
    const MonoTime at = due(*s);
    if (at <= s->now) {
      sleeper->woken = true;
    } else {
      s->ArmLocked(sleeper, at - s->now);
      s->cv.wait(lk, [&] { return sleeper->woken || ctx.IsDone(); });
    }
    woken = sleeper->woken;
    if (!woken) s->DisarmLocked(*sleeper);
  }
  ctx.RemoveOnDone(id);
  return woken ? Error() : ctx.Err();
}

Timer FakeClock::AfterFunc(nanoseconds d, std::function<void()> fn) {
  auto t = std::make_shared<FakeTimer>(state_, std::move(fn));
  t->Reset(d);
  return Timer(t);
}

Ticker FakeClock::NewTicker(nanoseconds period) {
  auto t = std::make_shared<FakeTicker>(state_);
  t->Reset(period);
  return Ticker(t);
}

void FakeClock::Advance(nanoseconds d) {
  State& s = *state_;
  std::unique_lock lk(s.mu);
  MonoTime target = After(s.now, d);
  while (!s.tasks.empty() && s.tasks.begin()->first.first <= target) {
    auto first = s.tasks.begin();
    MonoTime due = first->first.first;
    std::shared_ptr<Task> task = std::move(first->second);
    s.tasks.erase(first);
    task->armed = false;
    if (due > s.now) s.now = due;
    nanoseconds period = task->OnDueLocked(due);
    if (period > nanoseconds::zero()) {
      task->key = {After(due, period), s.next_seq++};
      task->armed = true;
      s.tasks.emplace(task->key, std::move(task));
      continue;
    }
    s.cv.notify_all();  // a sleeper may have been woken
    lk.unlock();
    task->Fire();
    task.reset();  // the callback's captures may take this lock as they are destroyed
    lk.lock();
  }
  if (target > s.now) s.now = target;
}

size_t FakeClock::Waiters() const {
  std::lock_guard lk(state_->mu);
  return state_->tasks.size();
}

bool FakeClock::BlockUntilWaiters(size_t n, nanoseconds timeout) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, timeout, [&] { return state_->tasks.size() >= n; });
}

}  // namespace ombrel::base
