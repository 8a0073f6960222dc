// The attribution records' queue: order, one thread off the poster's, Wait and Close.
#include "app/voiceengine/events/record_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ombrel::app {
namespace {

TEST(RecordQueueTest, RunsInPostingOrderOnOneThreadOfItsOwn) {
  recordQueue q;
  std::mutex mu;
  std::vector<int> ran;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    q.Post([&, i] {
      std::lock_guard lk(mu);
      ran.push_back(i);
      threads.insert(std::this_thread::get_id());
    });
  }
  q.Wait();
  std::lock_guard lk(mu);
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// A record that takes its time (a first milestone writes its file) holds up neither the
// poster nor a later Post; Wait returns only once both ran, with what they captured released.
TEST(RecordQueueTest, PostingNeverWaitsAndWaitSeesTheCapturesGone) {
  recordQueue q;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto recorder = std::make_shared<std::string>("first_voice_command_attempted");
  std::atomic<int> ran{0};
  q.Post([released, recorder, &ran] {
    released.wait();
    ++ran;
  });
  q.Post([recorder, &ran] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
  auto waited = std::async(std::launch::async, [&] { q.Wait(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  waited.get();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(recorder.use_count(), 1);
}

TEST(RecordQueueTest, CloseRunsWhatIsQueuedAndLaterPostsRunAtOnce) {
  std::vector<std::string> ran;
  {
    recordQueue q;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    q.Post([&, released] {
      released.wait();
      ran.push_back("held");
    });
    q.Post([&] { ran.push_back("queued"); });
    auto closed = std::async(std::launch::async, [&] { q.Close(); });
    release.set_value();
    closed.get();
    EXPECT_THAT(ran, ::testing::ElementsAre("held", "queued"));
    const auto poster = std::this_thread::get_id();
    q.Post([&] { ran.push_back(std::this_thread::get_id() == poster ? "inline" : "elsewhere"); });
    EXPECT_THAT(ran, ::testing::ElementsAre("held", "queued", "inline"));
    q.Wait();  // nothing queued: returns
  }
  // Never started: closing and destroying an unused queue is immediate.
  recordQueue unused;
  unused.Close();
}

}  // namespace
}  // namespace ombrel::app
