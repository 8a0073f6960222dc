// The start-up gate keeps its first result and times out on the clock; the quit sequence runs
// once however many ask, and a caller that asks while it runs waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "app/shell/lifecycle/quit_sequence.h"
#include "app/shell/lifecycle/startup_gate.h"
#include "base/time/fake_clock.h"

namespace ombrel::app {
namespace {

TEST(StartupGateTest, KeepsItsFirstResult) {
  base::FakeClock clock;
  StartupGate gate(clock);
  gate.Arm(std::chrono::seconds(90));
  EXPECT_TRUE(gate.Finish(base::Error::Format("initialize native voice services: {}", "boom")));
  EXPECT_FALSE(gate.Finish({}));
  clock.Advance(std::chrono::seconds(91));
  EXPECT_EQ(gate.Wait(base::Context::Background()).Message(), "initialize native voice services: boom");
}

TEST(StartupGateTest, TimesOutAfterNinetySeconds) {
  base::FakeClock clock;
  StartupGate gate(clock);
  gate.Arm(std::chrono::seconds(90));
  clock.Advance(std::chrono::seconds(89));
  EXPECT_FALSE(gate.Finished());
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(gate.Wait(base::Context::Background()).Message(),
            "native startup did not become ready within 1m30s");
}

TEST(QuitSequenceTest, RunsOnceAndLateCallersWaitForIt) {
  std::atomic<int> runs{0};
  std::latch entered(1), release(1);
  std::atomic<bool> finished{false};
  QuitSequence quit([&] {
    ++runs;
    entered.count_down();
    release.wait();
    finished = true;
  });
  std::thread first([&] { quit.Run(); });
  entered.wait();
  std::atomic<bool> second_returned{false};
  std::thread second([&] {
    quit.Run();
    second_returned = true;
    EXPECT_TRUE(finished.load());  // it waited for the steps
  });
  EXPECT_FALSE(second_returned.load());
  release.count_down();
  first.join();
  second.join();
  quit.Run();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace ombrel::app
