#include "platform/files/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/time/fake_clock.h"
#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

void SetAge(const fs::path& p, base::WallTime now, std::chrono::seconds age) {
  auto t = std::chrono::duration_cast<std::chrono::microseconds>((now - age).time_since_epoch());
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = time_t(t.count() / 1000000);
  tv[0].tv_usec = tv[1].tv_usec = suseconds_t(t.count() % 1000000);
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

class LockFileTest : public ::testing::Test {
 protected:
  fs::path Lock() const { return tmp_ / "x.lock"; }
  LockFileOptions Options() {
    LockFileOptions o;
    o.clock = &clock_;
    return o;
  }
  testing::TempDir tmp_;
  base::FakeClock clock_;
};

TEST_F(LockFileTest, HeldFileExistsPrivatelyUntilReleased) {
  auto hold = AcquireLockFile(Lock(), Options());
  ASSERT_TRUE(hold) << hold.error().Message();
  struct stat st;
  ASSERT_EQ(::stat(Lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE((*hold)->Release());
  EXPECT_FALSE(fs::exists(Lock()));
  EXPECT_FALSE((*hold)->Release()) << "a second release is harmless";
}

TEST_F(LockFileTest, AStaleFileIsTakenOverAndAYoungOneTimesOut) {
  testing::WriteFile(Lock(), "");
  SetAge(Lock(), clock_.WallNow(), std::chrono::seconds(61));
  auto hold = AcquireLockFile(Lock(), Options());
  ASSERT_TRUE(hold) << hold.error().Message();
  ASSERT_FALSE((*hold)->Release());

  testing::WriteFile(Lock(), "");
  SetAge(Lock(), clock_.WallNow(), std::chrono::seconds(10));
  base::Result<std::unique_ptr<LockFileHold>> waited = base::Fail(base::Error::New("not run"));
  std::thread waiter([&] { waited = AcquireLockFile(Lock(), Options()); });
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(std::chrono::milliseconds(5001));
  waiter.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(base::Is(waited.error(), LockFileTimedOut()));
  EXPECT_TRUE(fs::exists(Lock())) << "a young lock file is left to its holder";
}

TEST_F(LockFileTest, ALiveHolderIsNeverRobbedHoweverOldItsFile) {
  auto hold = AcquireLockFile(Lock());
  ASSERT_TRUE(hold);
  SetAge(Lock(), base::SystemClock().WallNow(), std::chrono::seconds(3600));
  LockFileOptions o;
  o.wait = std::chrono::milliseconds(20);
  auto second = AcquireLockFile(Lock(), o);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), LockFileTimedOut()));
  EXPECT_TRUE(fs::exists(Lock()));
}

TEST_F(LockFileTest, ManyWaitersOnOneStaleFileHoldItOneAtATime) {
  testing::WriteFile(Lock(), "");
  SetAge(Lock(), base::SystemClock().WallNow(), std::chrono::seconds(120));
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      LockFileOptions o;
      o.wait = std::chrono::seconds(20);
      auto hold = AcquireLockFile(Lock(), o);
      if (!hold) return;
      int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
      (void)(*hold)->Release();
      ++done;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace ombrel::platform
