#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/errors/log.h"
#include "resolver_test_support.h"

namespace ombrel::resolver {
namespace {

using std::chrono::milliseconds;
using testing::kOwner;
using testing::Learned;

CorrectionEntry Correction(std::string phrase) {
  CorrectionEntry c;
  c.Phrase = std::move(phrase);
  c.CorrectAction = "corrected";
  c.InputPolicyID = testing::kInputPolicy;
  return c;
}

// Collects what the resolver prints on standard output.
class OutCapture {
 public:
  OutCapture() {
    previous_ = base::SetOutSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~OutCapture() { base::SetOutSink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  base::LogSink previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class PersistenceTest : public testing::ResolverTest {
 protected:
  void SetUp() override {
    ResolverTest::SetUp();
    store_->onSave = [this](const CacheOwnerScope&) { ++attempts_; };
  }
  size_t Written() { return store_->savedEntryCounts().size(); }

  std::atomic<int> attempts_{0};

  // Runs Close on another task while this one moves the fake clock on in 50 ms steps, and
  // returns Close's result and the fake time it took. The steps begin with the shutdown
  // flush's first write attempt: by then Close has stopped the debounce timer, so the only
  // thing waiting on the clock is the flush's pause.
  std::pair<base::Error, std::chrono::nanoseconds> CloseWhileAdvancing() {
    const int before = attempts_.load();
    base::MonoTime start = clock_.Now();
    auto closing = std::async(std::launch::async, [&] { return resolver_->Close(); });
    EXPECT_TRUE(testing::WaitFor([&] { return attempts_.load() > before; }));
    while (closing.wait_for(milliseconds(0)) != std::future_status::ready) {
      if (clock_.BlockUntilWaiters(1, milliseconds(5))) clock_.Advance(milliseconds(50));
    }
    return {closing.get(), clock_.Now() - start};
  }
};

gateway::NewRule Rule(std::string phrase) {
  gateway::NewRule r;
  r.Phrase = std::move(phrase);
  r.ActionID = "act";
  r.ActionType = "single_action";
  r.InputPolicyID = testing::kInputPolicy;
  r.OutputPolicyID = testing::kOutputPolicy;
  r.ProducerPolicyID = testing::kProducer;
  return r;
}

TEST_F(PersistenceTest, ThreeSavesWithin500msGiveOneStoreWrite) {
  LoadEntries({});
  EXPECT_EQ(Written(), 0u);
  clock_.Advance(milliseconds(500));  // the load's own write
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 1; }));

  ASSERT_FALSE(resolver_->SaveLearnedRule(kOwner.profileID, Rule("raise shields")));
  clock_.Advance(milliseconds(200));
  ASSERT_FALSE(resolver_->SaveLearnedRule(kOwner.profileID, Rule("lower gear")));
  clock_.Advance(milliseconds(200));
  ASSERT_FALSE(resolver_->SaveLearnedRule(kOwner.profileID, Rule("open bay")));
  clock_.Advance(milliseconds(499));  // each change restarts the wait
  EXPECT_EQ(Written(), 1u);
  clock_.Advance(milliseconds(1));
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 2; }));
  EXPECT_FALSE(resolver_->Close());
  EXPECT_EQ(store_->savedEntryCounts(), (std::vector<size_t>{0, 3}));
}

TEST_F(PersistenceTest, ACorrectionLoadThatRemovesEntriesIsWrittenToo) {
  LoadEntries({Learned("raise shields", "a"), Learned("lower gear", "b")});
  clock_.Advance(milliseconds(500));
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 1; }));
  resolver_->LoadCorrectionsForProfile(kOwner.profileID, {Correction("raise shields")});
  clock_.Advance(milliseconds(500));
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 2; }));
  EXPECT_FALSE(resolver_->Close());
  EXPECT_EQ(store_->savedEntryCounts(), (std::vector<size_t>{2, 1}));
}

TEST_F(PersistenceTest, AFailedWriteIsRetriedEvery500ms) {
  OutCapture out;
  std::atomic<int> attempts = 0;  // counted on the persistence task, read here
  store_->SetSaveError(base::Error::New("disk full"));
  store_->onSave = [&](const CacheOwnerScope&) {
    if (++attempts == 3) store_->SetSaveError({});
  };
  LoadEntries({Learned("raise shields", "a")});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // the debounce or retry timer is armed
    clock_.Advance(milliseconds(500));
    ASSERT_TRUE(testing::WaitFor([&] { return attempts == i + 1; }));
  }
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 1; }));
  std::vector<std::string> lines = out.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[Resolver] cache persist error: disk full\n");
  EXPECT_FALSE(resolver_->Close());
}

TEST_F(PersistenceTest, CloseWithNothingPendingReturnsAtOnce) {
  LoadEntries({Learned("raise shields", "a")});
  clock_.Advance(milliseconds(500));
  ASSERT_TRUE(testing::WaitFor([&] { return Written() == 1; }));
  base::MonoTime before = clock_.Now();
  EXPECT_FALSE(resolver_->Close());
  EXPECT_EQ(clock_.Now(), before);
}

TEST_F(PersistenceTest, CloseFlushesPendingWritesAndReportsOnesThatStayDirty) {
  LoadEntries({Learned("raise shields", "a")});
  EXPECT_FALSE(resolver_->Close());  // written by the shutdown flush, before the debounce
  EXPECT_EQ(Written(), 1u);

  resolver_ = Make();
  LoadEntries({Learned("raise shields", "a")});
  store_->SetSaveError(base::Error::New("disk full"));
  OutCapture out;
  auto [err, took] = CloseWhileAdvancing();
  EXPECT_EQ(err.Message(), "learned cache remains dirty after shutdown flush");
  // Two deadline flushes of 2 s each: the task's own, then Close's.
  EXPECT_GE(took, std::chrono::milliseconds(3900));
  EXPECT_LE(took, std::chrono::milliseconds(4100));

  // A second Close repeats the deadline flush; once the store works again it succeeds.
  auto [again, took_again] = CloseWhileAdvancing();
  EXPECT_EQ(again.Message(), "learned cache remains dirty after shutdown flush");
  EXPECT_GE(took_again, std::chrono::milliseconds(1900));
  EXPECT_LE(took_again, std::chrono::milliseconds(2100));
  store_->SetSaveError({});
  EXPECT_FALSE(resolver_->Close());
  EXPECT_EQ(Written(), 2u);
}

}  // namespace
}  // namespace ombrel::resolver
