#include "base/time/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time/fake_clock.h"

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;

// ---- FakeClock ----

class FakeClockTest : public ::testing::Test {
 protected:
  // 2024-03-05 10:00:00 UTC.
  const WallTime start_{std::chrono::seconds(1709632800)};
  FakeClock clock_{start_};
};

TEST_F(FakeClockTest, TimeMovesOnlyWhenAdvanced) {
  MonoTime t0 = clock_.Now();
  EXPECT_EQ(clock_.WallNow(), start_);
  EXPECT_EQ(clock_.Now(), t0);
  clock_.Advance(90s);
  clock_.Advance(-5s);  // never backwards
  EXPECT_EQ(clock_.Now() - t0, 90s);
  EXPECT_EQ(clock_.WallNow() - start_, 90s);
  EXPECT_EQ(clock_.Since(t0), 90s);
  EXPECT_EQ(FakeClock().WallNow(), WallTime(std::chrono::seconds(1704067200)));
}

TEST_F(FakeClockTest, TimersFireInTimeOrderAtTheirDueTime) {
  MonoTime t0 = clock_.Now();
  std::vector<std::string> fired;
  auto record = [&](std::string name) {
    return [&, name] {
      fired.push_back(name + "@" + std::to_string((clock_.Now() - t0) / 1s));
    };
  };
  clock_.AfterFunc(30s, record("c"));
  clock_.AfterFunc(10s, record("a"));
  clock_.AfterFunc(10s, record("b"));  // a tie goes in arming order
  clock_.AfterFunc(20s, [&] {
    fired.push_back("chain@20");
    clock_.AfterFunc(5s, record("d"));  // armed by a callback, due within the same advance
  });
  clock_.AfterFunc(41s, record("late"));
  EXPECT_EQ(clock_.Waiters(), 5u);

  clock_.Advance(9s);
  EXPECT_TRUE(fired.empty());
  clock_.Advance(31s);
  EXPECT_EQ(fired, (std::vector<std::string>{"a@10", "b@10", "chain@20", "d@25", "c@30"}));
  EXPECT_EQ(clock_.Now() - t0, 40s);
  EXPECT_EQ(clock_.Waiters(), 1u);
  clock_.Advance(1s);
  EXPECT_EQ(fired.back(), "late@41");
}

TEST_F(FakeClockTest, StopAndResetReportWhetherTheTimerWasArmed) {
  int runs = 0;
  Timer t = clock_.AfterFunc(10s, [&] { ++runs; });
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  clock_.Advance(1h);
  EXPECT_EQ(runs, 0);

  EXPECT_FALSE(t.Reset(5s));  // stopped, so not armed; armed again now
  EXPECT_TRUE(t.Reset(10s));  // pushes the deadline out
  clock_.Advance(9s);
  EXPECT_EQ(runs, 0);
  clock_.Advance(1s);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(t.Stop());     // already fired
  EXPECT_FALSE(t.Reset(1s));  // fired timers can be armed again
  clock_.Advance(1s);
  EXPECT_EQ(runs, 2);

  Timer empty;
  EXPECT_FALSE(empty.Stop());
}

TEST_F(FakeClockTest, DueTimerRunsAtNextAdvanceNotInsideAfterFunc) {
  bool ran = false;
  clock_.AfterFunc(0s, [&] { ran = true; });
  clock_.AfterFunc(-1s, [&] {});
  EXPECT_FALSE(ran);
  clock_.Advance(0s);
  EXPECT_TRUE(ran);
}

TEST_F(FakeClockTest, CallbacksMayUseTheClockAndTheirOwnTimer) {
  // Each callback stops, resets and arms timers: would deadlock if run under the clock's lock.
  int runs = 0;
  Timer self;
  self = clock_.AfterFunc(1s, [&] {
    ++runs;
    EXPECT_FALSE(self.Stop());
    if (runs < 3) self.Reset(1s);
    (void)clock_.Waiters();
  });
  clock_.Advance(10s);
  EXPECT_EQ(runs, 3);
}

TEST_F(FakeClockTest, TickerKeepsOneTickAndDropsTheRest) {
  MonoTime t0 = clock_.Now();
  Ticker tk = clock_.NewTicker(10s);
  EXPECT_FALSE(tk.C().TryReceive());
  clock_.Advance(50s);  // five ticks due, one slot
  EXPECT_EQ(tk.C().Size(), 1u);
  EXPECT_EQ(tk.C().TryReceive(), t0 + 10s);
  clock_.Advance(10s);
  EXPECT_EQ(tk.C().TryReceive(), t0 + 60s);  // the pace, not a backlog

  clock_.Advance(5s);
  tk.Reset(20s);  // the period restarts now (t0 + 65s)
  clock_.Advance(19s);
  EXPECT_FALSE(tk.C().TryReceive());
  clock_.Advance(1s);
  EXPECT_EQ(tk.C().TryReceive(), t0 + 85s);

  tk.Stop();
  clock_.Advance(1h);
  EXPECT_FALSE(tk.C().TryReceive());
  EXPECT_EQ(clock_.Waiters(), 0u);
}

TEST_F(FakeClockTest, DroppingTheTickerStopsIt) {
  {
    Ticker tk = clock_.NewTicker(1s);
    Ticker moved = std::move(tk);
    EXPECT_EQ(clock_.Waiters(), 1u);
  }
  EXPECT_EQ(clock_.Waiters(), 0u);
  clock_.Advance(10s);
}

TEST_F(FakeClockTest, SleepReturnsOnceAdvancedFarEnough) {
  std::atomic<bool> woke{false};
  Error result = Error::New("unset");
  std::thread sleeper([&] {
    result = clock_.Sleep(Context::Background(), 10s);
    woke = true;
  });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(9s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke);
  clock_.Advance(1s);
  sleeper.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(clock_.Waiters(), 0u);
}

TEST_F(FakeClockTest, SleepEndsWithItsContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Error result;
  std::thread sleeper([&, c = ctx] { result = clock_.Sleep(c, 1h); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  cancel();
  sleeper.join();
  EXPECT_EQ(result, ContextCanceled());
  EXPECT_EQ(clock_.Waiters(), 0u);  // the abandoned sleep no longer counts

  EXPECT_EQ(clock_.Sleep(ctx, 1s), ContextCanceled());  // already done: at once
  EXPECT_FALSE(clock_.Sleep(Context::Background(), 0s));
}

// A sleep to a time point keeps to it however far the clock moved after the point was worked
// out: the schedule of a periodic loop does not drift by the time its own work took.
TEST_F(FakeClockTest, SleepUntilWakesAtItsTimePoint) {
  const MonoTime due = clock_.Now() + 10s;
  clock_.Advance(4s);  // the caller's own work, before it sleeps
  std::atomic<bool> woke{false};
  Error result = Error::New("unset");
  std::thread sleeper([&] {
    result = clock_.SleepUntil(Context::Background(), due);
    woke = true;
  });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(5s);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(woke);
  clock_.Advance(1s);
  sleeper.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(clock_.Waiters(), 0u);

  EXPECT_FALSE(clock_.SleepUntil(Context::Background(), due));  // passed: at once
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread ended([&, c = ctx] { result = clock_.SleepUntil(c, clock_.Now() + 1h); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  cancel();
  ended.join();
  EXPECT_EQ(result, ContextCanceled());
  EXPECT_EQ(clock_.Waiters(), 0u);
}

TEST_F(FakeClockTest, BlockUntilWaitersTimesOut) {
  EXPECT_TRUE(clock_.BlockUntilWaiters(0));
  EXPECT_FALSE(clock_.BlockUntilWaiters(1, 10ms));
}

TEST_F(FakeClockTest, HandlesOutliveTheClock) {
  auto clock = std::make_unique<FakeClock>();
  Timer t = clock->AfterFunc(1s, [] {});
  Ticker tk = clock->NewTicker(1s);
  clock.reset();
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(t.Reset(1s));
  tk.Stop();
}

// ---- SystemClock ----

TEST(SystemClockTest, ReadsRealTime) {
  Clock& c = SystemClock();
  EXPECT_EQ(&c, &SystemClock());
  MonoTime a = c.Now();
  MonoTime b = std::chrono::steady_clock::now();
  MonoTime after = c.Now();
  EXPECT_LE(a, b);
  EXPECT_LE(b, after);
  EXPECT_LT(std::chrono::abs(c.WallNow() - std::chrono::system_clock::now()), 5s);
}

TEST(SystemClockTest, TimersFireOnTheTimerThreadInTimeOrder) {
  Channel<std::string> fired(4);
  std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<bool> on_caller{false};
  Clock& c = SystemClock();
  c.AfterFunc(40ms, [&] { fired.TrySend("late"); });
  c.AfterFunc(1ms, [&] {
    on_caller = std::this_thread::get_id() == test_thread;
    fired.TrySend("early");
  });
  EXPECT_EQ(*fired.ReceiveFor(10s), "early");
  EXPECT_EQ(*fired.ReceiveFor(10s), "late");
  EXPECT_FALSE(on_caller);
}

TEST(SystemClockTest, StopAndReset) {
  Clock& c = SystemClock();
  std::atomic<int> runs{0};
  Channel<int> done(4);
  Timer t = c.AfterFunc(1h, [&] { done.TrySend(++runs); });
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(t.Reset(1ms));
  EXPECT_EQ(*done.ReceiveFor(10s), 1);
  EXPECT_FALSE(t.Stop());  // fired
  EXPECT_FALSE(t.Reset(1h));
  EXPECT_TRUE(t.Reset(1ms));  // still armed from the previous line
  EXPECT_EQ(*done.ReceiveFor(10s), 2);
}

TEST(SystemClockTest, CallbackMayUseTimersWithoutDeadlock) {
  Clock& c = SystemClock();
  Channel<int> done(1);
  std::atomic<int> runs{0};
  Timer self;
  std::mutex mu;
  std::unique_lock lk(mu);  // the handle is written before the callback may read it
  self = c.AfterFunc(1ms, [&] {
    std::lock_guard g(mu);
    if (++runs < 3) {
      self.Reset(1ms);
    } else {
      c.AfterFunc(1ms, [&] { done.TrySend(runs); }).Stop();
      c.AfterFunc(1ms, [&] { done.TrySend(runs); });
    }
  });
  lk.unlock();
  EXPECT_EQ(*done.ReceiveFor(10s), 3);
}

TEST(SystemClockTest, TickerTicksUntilStopped) {
  Ticker tk = SystemClock().NewTicker(2ms);
  auto first = tk.C().ReceiveFor(10s);
  ASSERT_TRUE(first);
  auto second = tk.C().ReceiveFor(10s);
  ASSERT_TRUE(second);
  EXPECT_GE(*second - *first, 2ms);
  tk.Stop();
  (void)tk.C().TryReceive();  // one tick may have been waiting before Stop
  EXPECT_EQ(tk.C().ReceiveFor(30ms).error(), DeadlineExceeded());
}

TEST(SystemClockTest, SleepWaitsOrEndsWithContext) {
  Clock& c = SystemClock();
  MonoTime before = c.Now();
  EXPECT_FALSE(c.Sleep(Context::Background(), 5ms));
  EXPECT_GE(c.Now() - before, 5ms);
  auto timeout = WithTimeout(Context::Background(), 10ms);
  EXPECT_EQ(c.Sleep(timeout.ctx, 1h), DeadlineExceeded());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(5ms);
    cancel();
  });
  EXPECT_EQ(c.Sleep(ctx, 1h), ContextCanceled());
  canceller.join();
  EXPECT_FALSE(c.Sleep(Context::Background(), -1s));

  before = c.Now();
  EXPECT_FALSE(c.SleepUntil(Context::Background(), before + 5ms));
  EXPECT_GE(c.Now() - before, 5ms);
  EXPECT_FALSE(c.SleepUntil(Context::Background(), before));  // passed: at once
  EXPECT_EQ(c.SleepUntil(timeout.ctx, c.Now() + 1h), DeadlineExceeded());
  EXPECT_EQ(c.SleepUntil(ctx, c.Now() + 1h), ContextCanceled());
}

}  // namespace
}  // namespace ombrel::base
