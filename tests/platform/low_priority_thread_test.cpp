#include "platform/process/low_priority_thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace ombrel::platform {
namespace {

int NiceOf(pid_t tid) { return getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }

TEST(RunAtLowestPriorityTest, WorkAndTheThreadsItStartsRunLowWhileTheCallerKeepsItsPriority) {
  const int callerNice = NiceOf(gettid());
  ASSERT_LT(callerNice, kLowestPriorityNice) << "run the test at an ordinary priority";
  pid_t workTid = gettid();
  int workNice = callerNice, startedNice = callerNice;
  RunAtLowestPriority([&] {
    workTid = gettid();
    workNice = NiceOf(workTid);
    std::thread([&] { startedNice = NiceOf(gettid()); }).join();
  });
  EXPECT_NE(workTid, gettid());
  EXPECT_EQ(workNice, kLowestPriorityNice);
  EXPECT_EQ(startedNice, kLowestPriorityNice);
  EXPECT_EQ(NiceOf(gettid()), callerNice);
}

TEST(RunAtLowestPriorityTest, AnExceptionOfTheWorkReachesTheCaller) {
  EXPECT_THROW(RunAtLowestPriority([] { throw std::runtime_error("boom"); }), std::runtime_error);
}

}  // namespace
}  // namespace ombrel::platform
