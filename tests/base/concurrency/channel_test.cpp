#include "base/concurrency/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;

// Gives a blocking call a chance to reach its wait; results never depend on it.
void LetBlock() { std::this_thread::sleep_for(20ms); }

TEST(ChannelTest, NonBlockingCallsKeepOrderAndBounds) {
  Channel<std::string> ch(2);
  EXPECT_EQ(ch.Capacity(), 2u);
  EXPECT_FALSE(ch.TryReceive());
  EXPECT_TRUE(ch.TrySend("a"));
  EXPECT_TRUE(ch.TrySend("b"));
  EXPECT_FALSE(ch.TrySend("c"));  // full
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.TryReceive(), "a");
  EXPECT_TRUE(ch.TrySend("c"));
  EXPECT_EQ(*ch.Receive(Context::Background()), "b");
  EXPECT_EQ(*ch.ReceiveFor(1s), "c");
  EXPECT_EQ(ch.Size(), 0u);
}

TEST(ChannelTest, CloseDrainsPendingItemsThenFails) {
  Channel<int> ch(3);
  ASSERT_TRUE(ch.TrySend(1));
  ASSERT_TRUE(ch.TrySend(2));
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_TRUE(ch.Closed());
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Send(Context::Background(), 3), ChannelClosed());
  EXPECT_EQ(*ch.Receive(Context::Background()), 1);
  EXPECT_EQ(ch.TryReceive(), 2);
  EXPECT_EQ(ch.Receive(Context::Background()).error(), ChannelClosed());
  EXPECT_EQ(ch.ReceiveFor(1h).error(), ChannelClosed());
  EXPECT_FALSE(ch.TryReceive());
  EXPECT_EQ(ChannelClosed().Message(), "channel closed");
}

TEST(ChannelTest, BlockedCallsWakeOnTheirCounterpart) {
  Channel<int> ch(1);
  // A receiver waiting for an item.
  std::thread sender([&] {
    LetBlock();
    EXPECT_FALSE(ch.Send(Context::Background(), 7));
  });
  EXPECT_EQ(*ch.Receive(Context::Background()), 7);
  sender.join();

  // A sender waiting for space.
  ASSERT_TRUE(ch.TrySend(1));
  std::thread receiver([&] {
    LetBlock();
    EXPECT_EQ(ch.TryReceive(), 1);
  });
  EXPECT_FALSE(ch.Send(Context::Background(), 2));
  receiver.join();
  EXPECT_EQ(ch.TryReceive(), 2);
}

TEST(ChannelTest, CloseWakesBlockedReceiversAndSenders) {
  Channel<int> empty(1);
  Channel<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  std::thread receiver([&] {
    EXPECT_EQ(empty.Receive(Context::Background()).error(), ChannelClosed());
  });
  std::thread timed([&] { EXPECT_EQ(empty.ReceiveFor(1h).error(), ChannelClosed()); });
  std::thread sender([&] { EXPECT_EQ(full.Send(Context::Background(), 1), ChannelClosed()); });
  LetBlock();
  empty.Close();
  full.Close();
  receiver.join();
  timed.join();
  sender.join();
  EXPECT_EQ(full.TryReceive(), 0);  // the item sent before Close is still there
}

TEST(ChannelTest, ContextEndsBlockedCalls) {
  Channel<int> ch(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread receiver([&, c = ctx] { EXPECT_EQ(ch.Receive(c).error(), ContextCanceled()); });
  LetBlock();
  cancel();
  receiver.join();

  ASSERT_TRUE(ch.TrySend(1));
  auto timeout = WithTimeout(Context::Background(), 30ms);
  EXPECT_EQ(ch.Send(timeout.ctx, 2), DeadlineExceeded());
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(ChannelTest, DoneContextWinsOverReadyItemOrSpace) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.TrySend(1));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(ch.Receive(ctx).error(), ContextCanceled());
  EXPECT_EQ(ch.Send(ctx, 2), ContextCanceled());
  EXPECT_EQ(ch.Size(), 1u);  // neither call touched the queue
}

TEST(ChannelTest, ReceiveForTimesOut) {
  Channel<int> ch(1);
  EXPECT_EQ(ch.ReceiveFor(10ms).error(), DeadlineExceeded());
  EXPECT_EQ(ch.ReceiveFor(0ms).error(), DeadlineExceeded());
}

TEST(ChannelTest, MoveOnlyItems) {
  Channel<std::unique_ptr<int>> ch(1);
  ASSERT_TRUE(ch.TrySend(std::make_unique<int>(5)));
  auto v = ch.Receive(Context::Background());
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, 5);
}

// Many producers and consumers through one slot, some of each giving up on cancellation
// midway: every item sent arrives exactly once, a failed send leaves nothing behind, and no
// one is left blocked by a wake-up that went to a waiter on its way out.
TEST(ChannelTest, ConcurrentTrafficLosesNothing) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 2000, kQuitterBase = 1'000'000;
  Channel<int> ch(1);
  auto quit = WithCancel(Context::Background());
  std::vector<std::thread> steady, quitters, consumers;
  for (int p = 0; p < kProducers; ++p) {
    steady.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_FALSE(ch.Send(Context::Background(), p * kPerProducer + i));
      }
    });
  }
  std::vector<std::vector<int>> quitter_sent(2);
  for (int q = 0; q < 2; ++q) {
    quitters.emplace_back([&, q, c = quit.ctx] {
      for (int i = 0;; ++i) {
        int v = kQuitterBase + q * kPerProducer * 10 + i;
        if (ch.Send(c, v)) break;
        quitter_sent[q].push_back(v);
      }
    });
    quitters.emplace_back([&, c = quit.ctx] {
      for (;;) {
        auto r = ch.Receive(c);
        if (!r) break;
        EXPECT_FALSE(ch.Send(Context::Background(), *r));  // hand it back
      }
    });
  }
  std::vector<std::vector<int>> got(kConsumers);
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      for (;;) {
        auto r = ch.Receive(Context::Background());
        if (!r) break;
        got[c].push_back(*r);
      }
    });
  }
  std::this_thread::sleep_for(5ms);
  quit.cancel();
  for (auto& t : steady) t.join();
  for (auto& t : quitters) t.join();
  ch.Close();
  for (auto& t : consumers) t.join();

  std::multiset<int> want;
  for (int v = 0; v < kProducers * kPerProducer; ++v) want.insert(v);
  for (const auto& q : quitter_sent) want.insert(q.begin(), q.end());
  std::multiset<int> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all, want);
}

}  // namespace
}  // namespace ombrel::base
