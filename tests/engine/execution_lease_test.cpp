#include "engine/execution/execution_lease.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>

namespace ombrel::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

base::Error Ok() { return {}; }

// Waits until the thread is asleep in the kernel (state S in /proc): it has gone to wait on a
// lock or a condition. False after the bound, which only proves "no hang".
bool EventuallySleeps(const std::atomic<pid_t>& tid) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const pid_t t = tid.load(); t != 0) {
      std::ifstream stat("/proc/self/task/" + std::to_string(t) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t name_end = line.rfind(')');  // the state follows the command name
      if (name_end != std::string::npos && line.size() > name_end + 2 &&
          line[name_end + 2] == 'S') {
        return true;
      }
    }
    std::this_thread::yield();
  }
  return false;
}

// An input step of the lease that does not return until released, as a stuck driver call.
class StuckStep {
 public:
  explicit StuckStep(const std::shared_ptr<actionExecutionLease>& lease)
      : thread_([this, lease] {
          (void)lease->Input([&] {
            entered_.count_down();
            unblock_.wait();
            return base::Error();
          });
        }) {
    entered_.wait();
  }
  ~StuckStep() { Join(); }
  std::thread::id id() const { return thread_.get_id(); }
  void Join() {
    if (!thread_.joinable()) return;
    unblock_.count_down();
    thread_.join();
  }

 private:
  std::latch entered_{1}, unblock_{1};
  std::thread thread_;
};

// Acquires on another thread, as a newer command does.
std::future<std::shared_ptr<actionExecutionLease>> AcquireAsync(
    const std::shared_ptr<ActionExecutionOwner>& owner, uint64_t ordinal) {
  return std::async(std::launch::async, [owner, ordinal] {
    return owner->acquireForOrdinal(base::Context::Background(), ordinal);
  });
}

TEST(ExecutionLeaseTest, OrdinalsDecideTakeover) {
  struct Case {
    uint64_t held, incoming;
    bool takes_over;
  };
  const Case cases[] = {
      {7, 0, true},   // a command outside streaming takes the lease from anyone
      {7, 5, false},  // an older streaming request never takes it from a newer one
      {5, 7, true},
      {5, 5, true},
      {0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " <- " << c.incoming);
    auto owner = ActionExecutionOwner::New();
    auto held = owner->acquireForOrdinal(base::Context::Background(), c.held);
    ASSERT_TRUE(held);
    auto incoming = AcquireAsync(owner, c.incoming);
    if (!c.takes_over) {
      EXPECT_EQ(incoming.get(), nullptr);
      EXPECT_TRUE(held->allowed());
      continue;
    }
    // The newcomer cancels the holder and returns only once the holder has finished.
    held->Context().Wait();
    EXPECT_FALSE(held->allowed());
    EXPECT_EQ(incoming.wait_for(milliseconds(20)), std::future_status::timeout);
    held->finish();
    auto lease = incoming.get();
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease->allowed());
    EXPECT_EQ(lease->ordinal(), c.incoming);
    EXPECT_TRUE(base::Is(held->Input(Ok), ExecutionCanceled()));
  }
}

TEST(ExecutionLeaseTest, TakeoverWaitsForTheRunningStep) {
  auto owner = ActionExecutionOwner::New();
  auto held = owner->acquireForOrdinal(base::Context::Background(), 0);
  std::latch entered(1), go_on(1);
  std::atomic<bool> cancelled_during_step = false;
  std::thread step([&] {
    EXPECT_FALSE(held->Input([&] {
      entered.count_down();
      go_on.wait();
      cancelled_during_step = held->Context().IsDone();
      return base::Error();
    }));
  });
  entered.wait();
  std::atomic<pid_t> acquirer = 0;
  std::shared_ptr<actionExecutionLease> lease;
  std::thread takeover([&] {
    acquirer = gettid();
    lease = owner->acquireForOrdinal(base::Context::Background(), 0);
  });
  // The newcomer has gone to wait while the step still runs; one that did not wait for the
  // step would have cancelled the holder before it went to sleep.
  ASSERT_TRUE(EventuallySleeps(acquirer));
  EXPECT_FALSE(held->Context().IsDone());
  go_on.count_down();
  step.join();
  EXPECT_FALSE(cancelled_during_step);
  held->Context().Wait();  // taken over once the step was done
  held->finish();
  takeover.join();
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease->allowed());
}

// A stopping pipeline closes its owner: nothing waits for the stuck step, the waiting
// newcomer gives up, and no lease or input is had any more.
TEST(ExecutionLeaseTest, CloseEndsEveryWaitWithoutWaitingForAStuckStep) {
  auto owner = ActionExecutionOwner::New();
  auto held = owner->acquireForOrdinal(base::Context::Background(), 0);
  StuckStep step(held);
  const std::thread::id stepThread = step.id();
  EXPECT_TRUE(owner->inputStepRunningOn(stepThread));
  EXPECT_FALSE(owner->inputStepRunningOn(std::this_thread::get_id()));
  std::atomic<pid_t> acquirer = 0;
  std::shared_ptr<actionExecutionLease> lease = held;
  std::thread takeover([&] {
    acquirer = gettid();
    lease = owner->acquireForOrdinal(base::Context::Background(), 0);
  });
  ASSERT_TRUE(EventuallySleeps(acquirer));  // waiting for the step to end

  owner->close();  // returns although the step is still stuck
  takeover.join();
  EXPECT_EQ(lease, nullptr);
  EXPECT_FALSE(held->allowed());
  EXPECT_TRUE(base::Is(held->Input(Ok), ExecutionCanceled()));
  EXPECT_EQ(owner->acquireForOrdinal(base::Context::Background(), 0), nullptr);

  step.Join();
  EXPECT_FALSE(owner->inputStepRunningOn(stepThread));
  held->finish();
  EXPECT_EQ(owner->acquireForOrdinal(base::Context::Background(), 0), nullptr);
}

TEST(ExecutionLeaseTest, CancelDoesNotWaitBehindAStuckStep) {
  auto owner = ActionExecutionOwner::New();
  auto held = owner->acquireForOrdinal(base::Context::Background(), 0);
  StuckStep step(held);
  auto cancel = std::async(std::launch::async, [&] { owner->cancelCurrent(); });
  EXPECT_EQ(cancel.wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(held->Context().IsDone());
  step.Join();
  cancel.get();
  // Cancelled but not finished: still current, so the next acquisition waits for it.
  auto incoming = AcquireAsync(owner, 0);
  EXPECT_EQ(incoming.wait_for(milliseconds(20)), std::future_status::timeout);
  held->finish();
  EXPECT_TRUE(incoming.get());
}

TEST(ExecutionLeaseTest, FailedReleaseLatchesTheOwner) {
  auto owner = ActionExecutionOwner::New();
  auto held = owner->acquireForOrdinal(base::Context::Background(), 0);
  EXPECT_FALSE(held->Input(Ok));
  held->ReleaseFailed();
  EXPECT_TRUE(base::Is(held->Input(Ok), ExecutionCanceled()));
  EXPECT_FALSE(held->allowed());
  held->finish();
  EXPECT_EQ(owner->acquireForOrdinal(base::Context::Background(), 0), nullptr);
  EXPECT_EQ(owner->acquireForOrdinal(base::Context::Background(), 9), nullptr);
  // A new owner (the next engine start) is usable again.
  EXPECT_TRUE(ActionExecutionOwner::New()->acquireForOrdinal(base::Context::Background(), 0));
}

TEST(ExecutionLeaseTest, FinishAndCancelEdges) {
  auto owner = ActionExecutionOwner::New();
  owner->cancelCurrent();  // nothing current: nothing happens
  auto first = owner->acquireForOrdinal(base::Context::Background(), 0);
  first->finish();
  first->finish();
  auto second = owner->acquireForOrdinal(base::Context::Background(), 0);
  ASSERT_TRUE(second);
  first->finish();  // no longer current: leaves the current lease alone
  EXPECT_TRUE(second->allowed());

  owner->cancelBeforeOrdinal(0);  // ordinal 0 is not lower than 0
  EXPECT_TRUE(second->allowed());
  owner->cancelBeforeOrdinal(1);
  EXPECT_FALSE(second->allowed());
  second.reset();  // dropping an unfinished lease finishes it
  EXPECT_TRUE(owner->acquireForOrdinal(base::Context::Background(), 0));

  auto ended = base::WithCancel(base::Context::Background());
  ended.cancel();
  EXPECT_EQ(owner->acquireForOrdinal(ended.ctx, 0), nullptr);
}

TEST(ExecutionLeaseTest, ScopeHooksAndAuthority) {
  auto owner = ActionExecutionOwner::New();
  auto lease = owner->acquireForOrdinal(base::Context::Background(), 0);
  EXPECT_TRUE(base::Is(lease->Speak(base::Context::Background(), "hi"), ExecutionCanceled()));
  std::string spoken;
  lease->SetSpeakHook([&](const base::Context&, const std::string& t) {
    spoken = t;
    return base::Error();
  });
  EXPECT_FALSE(lease->Speak(base::Context::Background(), "hi"));
  EXPECT_EQ(spoken, "hi");

  bool authority_open = true;
  int ran = 0;
  lease->SetInputAuthority([&](const std::function<void()>& step) {
    if (!authority_open) return false;
    step();
    return true;
  });
  auto step = [&] {
    ++ran;
    return base::Error::New("step failed");
  };
  EXPECT_EQ(lease->Input(step).Message(), "step failed");
  authority_open = false;
  EXPECT_TRUE(base::Is(lease->Input(step), ExecutionCanceled()));
  EXPECT_EQ(ran, 1);

  int progressed = 0;
  lease->SetProgressHook([&](const std::string&, int64_t, int64_t, const std::string&) {
    ++progressed;
  });
  lease->Progress("seq", 1, 2, "running");
  lease->finish();
  lease->Progress("seq", 2, 2, "running");
  EXPECT_EQ(progressed, 1);
}

TEST(ExecutionLeaseTest, BindingLeaseReusesOrBegins) {
  auto owner = ActionExecutionOwner::New();
  auto begin = [&] { return owner->acquireForOrdinal(base::Context::Background(), 0); };
  auto own = bindingExecutionLease({}, begin);
  ASSERT_TRUE(own.lease);
  EXPECT_TRUE(own.owned);
  auto reused = bindingExecutionLease({own.lease}, begin);
  EXPECT_EQ(reused.lease, own.lease);
  EXPECT_FALSE(reused.owned);
  own.lease->finish();
  auto stale = bindingExecutionLease({own.lease}, begin);
  EXPECT_EQ(stale.lease, nullptr);
  EXPECT_FALSE(stale.owned);
}

TEST(ExecutionLeaseTest, HoldWaitEndsWithTheContext) {
  EXPECT_FALSE(waitActionHoldContext(base::Context::Background(), milliseconds(1)));
  auto c = base::WithCancel(base::Context::Background());
  c.cancel();
  EXPECT_TRUE(base::Is(waitActionHoldContext(c.ctx, std::chrono::hours(1)),
                       base::ContextCanceled()));
}

}  // namespace
}  // namespace ombrel::engine
