// The single-instance lock: a later launch hands its arguments to the first and is told to
// exit; a dead copy's socket does not stop the next first launch; a copy that is ending takes
// no launch, which runs once the lock is free; the message is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/shell/second_launch_message.h"
#include "platform/shell/single_instance.h"
#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

TEST(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  testing::TempDir tmp;
  auto dir = tmp.path();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto first = AcquireSingleInstance(dir, dir, "test.app", {"first"},
                                     [&](const std::vector<std::string>& args, const std::string&) {
                                       std::lock_guard lk(mu);
                                       got = args;
                                       cv.notify_all();
                                     });
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_TRUE(first->first);

  auto second = AcquireSingleInstance(dir, dir, "test.app", {"ombrel://auth?code=1", "x y"}, {});
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->first);
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"ombrel://auth?code=1", "x y"}));
}

TEST(SingleInstanceTest, TheLockGoesWithItsHolder) {
  testing::TempDir tmp;
  auto dir = tmp.path();
  {
    auto first = AcquireSingleInstance(dir, dir, "test.app", {}, {});
    ASSERT_TRUE(first && first->first);
  }
  auto again = AcquireSingleInstance(dir, dir, "test.app", {}, {});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->first);
}

// One copy per configuration folder: a launch of another session (its own runtime folder) on
// the same configuration folder hands over to the first; one on another configuration folder
// in the same runtime folder runs beside it.
TEST(SingleInstanceTest, TheLockIsTheConfigurationFoldersWhateverTheRuntimeFolder) {
  testing::TempDir tmp;
  const auto config = tmp.path() / "config", otherConfig = tmp.path() / "config2";
  const auto run = tmp.path() / "run", otherRun = tmp.path() / "run2";
  for (const auto& d : {config, otherConfig, run, otherRun}) std::filesystem::create_directories(d);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto first = AcquireSingleInstance(config, run, "test.app", {},
                                     [&](const std::vector<std::string>& args, const std::string&) {
                                       std::lock_guard lk(mu);
                                       got = args;
                                       cv.notify_all();
                                     });
  ASSERT_TRUE(first && first->first);

  auto otherSession = AcquireSingleInstance(config, otherRun, "test.app", {"from another session"}, {});
  ASSERT_TRUE(otherSession) << otherSession.error().Message();
  EXPECT_FALSE(otherSession->first);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<std::string>{"from another session"}));
  }

  auto beside = AcquireSingleInstance(otherConfig, run, "test.app", {}, {});
  ASSERT_TRUE(beside) << beside.error().Message();
  EXPECT_TRUE(beside->first);
  // Beside it, the first still hears its own later launches.
  got.clear();
  auto again = AcquireSingleInstance(config, run, "test.app", {"again"}, {});
  ASSERT_TRUE(again && !again->first);
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !got.empty(); }));
}

// A launch told it was taken by a copy that is ending would be lost with it: it waits for the
// lock instead and becomes the copy, the ending copy hearing nothing of it.
TEST(SingleInstanceTest, ALaunchWhileTheCopyEndsRunsInItsPlace) {
  testing::TempDir tmp;
  auto dir = tmp.path();
  std::atomic<int> heard{0};
  auto first = AcquireSingleInstance(dir, dir, "test.app", {},
                                     [&](const std::vector<std::string>&, const std::string&) { ++heard; });
  ASSERT_TRUE(first && first->first);
  first->first->EndHandOvers();
  first->first->EndHandOvers();  // the quit and the shell's end both say so

  auto later = std::async(std::launch::async, [&] { return AcquireSingleInstance(dir, dir, "test.app", {"later"}, {}); });
  ASSERT_EQ(later.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the launch was handed to the ending copy";
  first->first.reset();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto took = later.get();
  ASSERT_TRUE(took) << took.error().Message();
  ASSERT_TRUE(took->first);
  EXPECT_EQ(heard, 0);

  // The new copy hears the launches after it, as any copy does.
  auto next = AcquireSingleInstance(dir, dir, "test.app", {"next"}, {});
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_FALSE(next->first);
}

// While a quit waits to run, a launch is neither taken nor turned away: it waits, and is handed
// over once the copy stays after all, or becomes the copy once this one has ended.
TEST(SingleInstanceTest, ALaunchWhileAQuitWaitsWaitsForItsOutcome) {
  testing::TempDir tmp;
  auto dir = tmp.path();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> heard;
  auto first = AcquireSingleInstance(dir, dir, "test.app", {}, [&](const std::vector<std::string>& a, const std::string&) {
    std::lock_guard lk(mu);
    heard.insert(heard.end(), a.begin(), a.end());
    cv.notify_all();
  });
  ASSERT_TRUE(first && first->first);

  // The copy stays: the waiting launch is handed over.
  PauseHandOvers();
  auto stays = std::async(std::launch::async, [&] { return AcquireSingleInstance(dir, dir, "test.app", {"stays"}, {}); });
  ASSERT_EQ(stays.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "taken while the quit waits";
  ResumeHandOvers();
  ASSERT_EQ(stays.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto handed = stays.get();
  ASSERT_TRUE(handed) << handed.error().Message();
  EXPECT_FALSE(handed->first);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<std::string>{"stays"});
  }

  // The copy ends: the waiting launch runs in its place, and a resume after the end changes nothing.
  PauseHandOvers();
  auto later = std::async(std::launch::async, [&] { return AcquireSingleInstance(dir, dir, "test.app", {"later"}, {}); });
  ASSERT_EQ(later.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  first->first->EndHandOvers();
  ResumeHandOvers();
  ASSERT_EQ(later.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "taken by the ending copy";
  first->first.reset();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto took = later.get();
  ASSERT_TRUE(took) << took.error().Message();
  EXPECT_TRUE(took->first);
  std::lock_guard lk(mu);
  EXPECT_EQ(heard, std::vector<std::string>{"stays"});
}

TEST(SecondLaunchMessageTest, DecodesWhatItEncodesAndRefusesTheRest) {
  std::string frame = EncodeSecondLaunchMessage({"a", "ü"}, "/home/u");
  ASSERT_EQ(SecondLaunchFrameSize(frame.data()), frame.size() - 4);
  auto msg = DecodeSecondLaunchMessage(std::string_view(frame).substr(4));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->args, (std::vector<std::string>{"a", "ü"}));
  EXPECT_EQ(msg->working_dir, "/home/u");
  for (const char* bad : {"", "[]", "{}", R"({"args":"a"})", R"({"args":[1]})",
                          R"({"args":[],"cwd":3})"}) {
    EXPECT_FALSE(DecodeSecondLaunchMessage(bad)) << bad;
  }
}

}  // namespace
}  // namespace ombrel::platform
