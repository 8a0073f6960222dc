// An exception that reaches a thread's entry, a timer's callback or a barrier is a log line and
// an error; the program goes on. Each case here ended the test program in std::terminate.
#include "base/errors/barrier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "base/time/fake_clock.h"
#include "base/errors/log.h"

namespace ombrel::base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct NotAStdException {};

class BarrierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prev_ = SetLogSink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l.substr(l.find('[')));
    });
  }
  void TearDown() override { SetLogSink(prev_); }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

  LogSink prev_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(BarrierTest, AnExceptionBecomesAnErrorAndALogLine) {
  Error std_error = Barrier("Test", [] { throw std::runtime_error("type must be number"); });
  EXPECT_EQ(std_error.Message(), "exception: type must be number");
  Error other = Barrier("Test", [] { throw NotAStdException{}; });
  EXPECT_THAT(other.Message(), HasSubstr("NotAStdException"));
  EXPECT_FALSE(Barrier("Test", [] {}));
  EXPECT_THAT(Lines(), ElementsAre("[Test] exception stopped: type must be number\n",
                                   HasSubstr("[Test] exception stopped: ")));
}

TEST_F(BarrierTest, AThreadThatThrowsEndsAloneAndIsJoined) {
  std::thread t = Thread("Worker", [] { throw std::logic_error("worker fault"); });
  t.join();
  std::jthread j = JThread("Worker", [](std::stop_token stop) {
    if (!stop.stop_requested()) throw std::out_of_range("jthread fault");
  });
  j.join();
  EXPECT_THAT(Lines(), ElementsAre("[Worker] exception stopped: worker fault\n",
                                   "[Worker] exception stopped: jthread fault\n"));
}

// The system clock's one timer thread serves every timer: a callback's fault must leave it
// serving the next.
TEST_F(BarrierTest, ATimerThatThrowsLeavesTheTimersRunning) {
  Timer faulty = SystemClock().AfterFunc(std::chrono::milliseconds(1), [] { throw std::runtime_error("timer fault"); });
  std::promise<void> fired;
  Timer next = SystemClock().AfterFunc(std::chrono::milliseconds(20), [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  FakeClock fake;
  bool later = false;
  Timer a = fake.AfterFunc(std::chrono::seconds(1), [] { throw std::runtime_error("fake timer fault"); });
  Timer b = fake.AfterFunc(std::chrono::seconds(2), [&] { later = true; });
  fake.Advance(std::chrono::seconds(3));
  EXPECT_TRUE(later);
  EXPECT_THAT(Lines(), ElementsAre("[Timer] exception stopped: timer fault\n",
                                   "[Timer] exception stopped: fake timer fault\n"));
}

}  // namespace
}  // namespace ombrel::base
