#include "base/concurrency/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.IsDone());
  EXPECT_FALSE(bg.Deadline());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, CancelReachesChildrenAcrossThreads) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto child = WithCancel(parent);
  auto grandchild = WithTimeout(child.ctx, 1h);
  std::atomic<bool> woke{false};
  std::thread waiter([&, c = grandchild.ctx] {
    c.Wait();
    woke = true;
  });
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woke);
  EXPECT_FALSE(grandchild.ctx.IsDone());
  cancel();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(grandchild.ctx.Err(), ContextCanceled());
  EXPECT_TRUE(grandchild.ctx.IsDone());  // the lock-free flag agrees with Err
  EXPECT_EQ(grandchild.ctx.Err().Message(), "context canceled");
  cancel();  // idempotent
  child.cancel();
  grandchild.cancel();
}

TEST(ContextTest, CancellingChildLeavesParent) {
  auto parent = WithCancel(Context::Background());
  auto child = WithCancel(parent.ctx);
  child.cancel();
  EXPECT_TRUE(child.ctx.Err());
  EXPECT_TRUE(child.ctx.IsDone());
  EXPECT_FALSE(parent.ctx.Err());
  EXPECT_FALSE(parent.ctx.IsDone());
  parent.cancel();
}

TEST(ContextTest, DeadlineFiresAndIsInherited) {
  auto outer = WithTimeout(Context::Background(), 30ms);
  auto inner = WithTimeout(outer.ctx, 1h);  // the earlier deadline wins
  ASSERT_TRUE(inner.ctx.Deadline());
  EXPECT_EQ(*inner.ctx.Deadline(), *outer.ctx.Deadline());
  EXPECT_TRUE(inner.ctx.WaitFor(5s));
  EXPECT_EQ(inner.ctx.Err(), DeadlineExceeded());
  EXPECT_EQ(outer.ctx.Err().Message(), "context deadline exceeded");
  auto past = WithDeadline(Context::Background(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(Is(past.ctx.Err(), DeadlineExceeded()));
  EXPECT_TRUE(past.ctx.IsDone());
  EXPECT_TRUE(inner.ctx.IsDone());
}

TEST(ContextTest, OnDoneRunsOnceAndCanBeRemoved) {
  auto c = WithCancel(Context::Background());
  int runs = 0, removed_runs = 0;
  c.ctx.OnDone([&] { ++runs; });
  uint64_t id = c.ctx.OnDone([&] { ++removed_runs; });
  c.ctx.RemoveOnDone(id);
  c.cancel();
  c.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed_runs, 0);
  c.ctx.OnDone([&] { ++runs; });  // already done: runs at once
  EXPECT_EQ(runs, 2);
}

TEST(ContextTest, DroppedChildrenDoNotPinParentCallbacks) {
  auto parent = WithCancel(Context::Background());
  std::weak_ptr<detail::ContextState> child_state;
  {
    auto child = WithTimeout(parent.ctx, 1h);
    child_state = child.ctx.state();
  }
  EXPECT_TRUE(child_state.expired());
  parent.cancel();  // no dangling registration runs
  EXPECT_TRUE(parent.ctx.Err());
}

const ContextKey<std::string> kName;
const ContextKey<std::string> kOtherName;  // same type, different key
const ContextKey<int> kCount;

TEST(ContextTest, ValuesAreFoundThroughTheParentChainByKey) {
  EXPECT_EQ(Context::Background().Value(kName), nullptr);
  auto [root, cancel] = WithCancel(Context::Background());
  Context named = WithValue(root, kName, "outer");
  Context counted = WithValue(named, kCount, 3);
  auto derived = WithTimeout(counted, 1h);  // every kind of child sees the values
  Context shadowed = WithValue(derived.ctx, kName, std::string("inner"));

  ASSERT_NE(derived.ctx.Value(kName), nullptr);
  EXPECT_EQ(*derived.ctx.Value(kName), "outer");
  EXPECT_EQ(*derived.ctx.Value(kCount), 3);
  EXPECT_EQ(*shadowed.Value(kName), "inner");  // the nearest value wins
  EXPECT_EQ(*named.Value(kName), "outer");      // a parent never sees a child's value
  EXPECT_EQ(named.Value(kCount), nullptr);
  EXPECT_EQ(shadowed.Value(kOtherName), nullptr);

  // A value context is done with its parent and keeps its deadline.
  EXPECT_EQ(shadowed.Deadline(), derived.ctx.Deadline());
  cancel();
  EXPECT_TRUE(Is(shadowed.Err(), ContextCanceled()));
  derived.cancel();
}

TEST(ContextTest, ValuesOutliveDroppedAncestors) {
  Context leaf = Context::Background();
  {
    auto parent = WithCancel(Context::Background());
    leaf = WithCancel(WithValue(parent.ctx, kName, "kept")).ctx;
  }
  ASSERT_NE(leaf.Value(kName), nullptr);
  EXPECT_EQ(*leaf.Value(kName), "kept");
}

// A removed callback that holds the last reference to a child is destroyed outside the
// parent's lock (the child's clean-up takes that lock).
TEST(ContextTest, RemovingACallbackThatOwnsAChildDoesNotDeadlock) {
  auto parent = WithCancel(Context::Background());
  uint64_t id;
  {
    auto child = WithCancel(parent.ctx);
    id = parent.ctx.OnDone([c = child.ctx] { (void)c.Err(); });
  }
  parent.ctx.RemoveOnDone(id);
  parent.cancel();
  EXPECT_TRUE(parent.ctx.Err());
}

}  // namespace
}  // namespace ombrel::base
