#include "engine/ptt/ptt_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/concurrency/channel.h"
#include "base/time/fake_clock.h"
#include "base/errors/log.h"
#include "engine/interfaces/capabilities.h"
#include "platform/input/fake_controller_input.h"
#include "platform/input/fake_key_state.h"

namespace ombrel::ptt {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int32_t kF5 = 0x74;

// A manager on fake key state, controllers and clock. Every press and release callback is
// recorded as "press:SOURCE" or "release:SOURCE".
class PTTManagerTest : public ::testing::Test {
 protected:
  PTTManagerTest() {
    ptt_ = std::make_shared<PTTManager>(
        PTTManagerOptions{.key_state = keys_, .controllers = pads_, .clock = &clock_});
    ptt_->SetSource("profile");
    ptt_->OnPress([this](const std::string& s) { events_.TrySend("press:" + s); });
    ptt_->OnRelease([this](const std::string& s) { events_.TrySend("release:" + s); });
  }
  ~PTTManagerTest() override { (void)ptt_->Stop(); }

  // Starts polling and waits for the task's ticker to be armed.
  void Start() {
    ASSERT_FALSE(ptt_->Start());
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  }
  // One poll of a key binding: the next tick, and the task's read of the key.
  void Poll() {
    clock_.Advance(kPollInterval);
    ASSERT_TRUE(keys_->WaitForReads(++key_reads_));
  }
  std::string NextEvent() {
    auto e = events_.ReceiveFor(10s);
    return e ? *e : "(none)";
  }
  // Events recorded so far (the task must be stopped or past the polls of interest).
  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    while (auto e = events_.TryReceive()) out.push_back(*e);
    return out;
  }

  base::FakeClock clock_;
  std::shared_ptr<platform::FakeKeyState> keys_ = std::make_shared<platform::FakeKeyState>();
  std::shared_ptr<platform::FakeControllerInput> pads_ =
      std::make_shared<platform::FakeControllerInput>();
  std::shared_ptr<PTTManager> ptt_;
  base::Channel<std::string> events_{64};
  uint64_t key_reads_ = 0;
};

TEST_F(PTTManagerTest, PollsEvery16msAndReportsPressAndReleaseEdges) {
  ASSERT_FALSE(ptt_->SetBinding("f5"));
  Start();
  keys_->Press(kF5);
  clock_.Advance(15ms);
  EXPECT_EQ(keys_->Reads(), 0u);  // no tick yet, so no read
  EXPECT_FALSE(ptt_->IsPressed());
  clock_.Advance(1ms);
  ASSERT_TRUE(keys_->WaitForReads(++key_reads_));
  EXPECT_EQ(NextEvent(), "press:profile");
  EXPECT_TRUE(ptt_->IsPressed());

  Poll();  // still held: no new edge
  Poll();
  keys_->Release(kF5);
  Poll();
  EXPECT_EQ(NextEvent(), "release:profile");
  EXPECT_FALSE(ptt_->IsPressed());
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(PTTManagerTest, HeldAcrossSetBindingPressesAgainWithoutARelease) {
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  keys_->Press(kF5);
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  EXPECT_FALSE(ptt_->IsPressed());
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(PTTManagerTest, StopWhilePressedGivesNoReleaseAndRestartKeepsBindingAndCallbacks) {
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  keys_->Press(kF5);
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_FALSE(ptt_->IsPressed());
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
  ASSERT_FALSE(ptt_->Stop());  // stopped already: returns at once

  ptt_->SetSource("system");
  Start();
  Poll();  // a fresh start sees the held key as a new press
  EXPECT_EQ(NextEvent(), "press:system");
}

TEST_F(PTTManagerTest, StartTwiceRunsOnePollTask) {
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  ASSERT_FALSE(ptt_->Start());
  EXPECT_EQ(clock_.Waiters(), 1u);  // one ticker
  Poll();
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_EQ(keys_->Reads(), 1u);
}

TEST_F(PTTManagerTest, UnknownOrRefusedBindingsNeverPress) {
  for (const char* binding : {"Hyper", "1:col2:3", "0:0"}) {
    (void)ptt_->SetBinding(binding);
    EXPECT_EQ(ptt_->DebugInfo().Binding, binding);
  }
  EXPECT_EQ(ptt_->DebugInfo().InputType, "");  // the last one was refused
  pads_->SetJoystickButton(0, 0, true);
  keys_->Press(kF5);
  ASSERT_FALSE(ptt_->Start());
  for (int i = 0; i < 3; ++i) clock_.Advance(kPollInterval);
  // Nothing to read: the task waits for a binding rather than ticking.
  EXPECT_EQ(clock_.Waiters(), 0u);
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_EQ(keys_->Reads(), 0u);
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(PTTManagerTest, ABindingSetWhileIdleStartsThePollsAndAClearedOneStopsThem) {
  ASSERT_FALSE(ptt_->Start());
  EXPECT_EQ(clock_.Waiters(), 0u);
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  keys_->Press(kF5);
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
  // Cleared while held: the press ends without a release, and the ticks stop after one poll.
  (void)ptt_->SetBinding("");
  clock_.Advance(kPollInterval);
  for (int i = 0; i < 10000 && clock_.Waiters() > 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(clock_.Waiters(), 0u);
  for (int i = 0; i < 3; ++i) clock_.Advance(kPollInterval);
  EXPECT_EQ(keys_->Reads(), 1u);
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

// A key state that hears its devices' events: between them a reading holds, and the task
// sleeps instead of polling it every 16 ms. An event, the end of the reading's time, a new
// binding and the stop signal each end the sleep, and the task reads at once when it wakes.
// Its first read only starts the listening: an event during that read could have gone unheard.
constexpr int32_t kF6 = 0x75;
constexpr auto kQuiet = 500ms;

TEST_F(PTTManagerTest, AQuietKeyStateIsNotPolledBetweenItsEvents) {
  keys_->HearInput(kQuiet);
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  Poll();
  Poll();
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // asleep after that read
  for (int i = 0; i < 10; ++i) clock_.Advance(kPollInterval);
  EXPECT_EQ(keys_->Reads(), 2u);

  keys_->Press(kF5);  // announced: read at once
  ASSERT_TRUE(keys_->WaitForReads(3));
  EXPECT_EQ(NextEvent(), "press:profile");

  // The reading's time runs out: read again (nothing changed), then asleep once more.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(kQuiet);
  ASSERT_TRUE(keys_->WaitForReads(4));
  EXPECT_EQ(keys_->InputListeners(), 1u);
  ASSERT_FALSE(ptt_->Stop());  // ends the sleep at once
  EXPECT_EQ(keys_->InputListeners(), 0u);
  EXPECT_EQ(keys_->Reads(), 4u);
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(PTTManagerTest, AnEventJustAfterAReadKeepsThePollsGoing) {
  keys_->HearInput(kQuiet);
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  Poll();
  keys_->PressAfterNextRead(kF5);
  Poll();  // read up; the press comes in before the task would sleep
  Poll();
  EXPECT_EQ(NextEvent(), "press:profile");
}

TEST_F(PTTManagerTest, ANewBindingEndsAQuietSleep) {
  keys_->Press(kF6);  // down before the state hears anything: no event will come for it
  keys_->HearInput(kQuiet);
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  Poll();
  Poll();
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  ASSERT_FALSE(ptt_->SetBinding("F6"));
  ASSERT_TRUE(keys_->WaitForReads(3));
  EXPECT_EQ(NextEvent(), "press:profile");
}

// A key state whose reads wait until the test lets them answer, as an X server's round trip
// does on a busy machine; the key is down once they answer.
class StalledKeyState final : public platform::KeyState {
 public:
  uint16_t GetAsyncKeyState(int32_t) override {
    std::unique_lock lk(mu_);
    ++reads_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
    return platform::kKeyDownBit;
  }
  bool WaitForRead() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return reads_ > 0; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;
  bool open_ = false;
};

// The audio thread asks IsPressed for every block: a slow read of the control must not hold
// it up, or the microphone's blocks fall behind.
TEST_F(PTTManagerTest, IsPressedAnswersWhileAReadIsStalled) {
  auto stalled = std::make_shared<StalledKeyState>();
  auto ptt = std::make_shared<PTTManager>(
      PTTManagerOptions{.key_state = stalled, .controllers = pads_, .clock = &clock_});
  ASSERT_FALSE(ptt->SetBinding("F5"));
  ASSERT_FALSE(ptt->Start());
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(kPollInterval);
  ASSERT_TRUE(stalled->WaitForRead());
  auto asked = std::async(std::launch::async, [&] { return ptt->IsPressed(); });
  const bool answered = asked.wait_for(10s) == std::future_status::ready;
  stalled->Open();
  ASSERT_TRUE(answered) << "IsPressed waited for the read in progress";
  EXPECT_FALSE(asked.get());  // the state of the last poll that ended
  // Once the read answers, its state is the one reported.
  for (int i = 0; i < 10000 && !ptt->IsPressed(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ptt->IsPressed());
  ASSERT_FALSE(ptt->Stop());
}

TEST_F(PTTManagerTest, DebugInfoReportsTheParsedBinding) {
  ptt_->SetSource("system");
  ASSERT_FALSE(ptt_->SetBinding(" 1 : 7 "));
  engine::PTTDebugInfo info = ptt_->DebugInfo();
  EXPECT_EQ(info.Source, "system");
  EXPECT_EQ(info.Binding, " 1 : 7 ");
  EXPECT_EQ(info.InputType, "vjoy");
  EXPECT_EQ(info.JoystickID, 1u);
  EXPECT_EQ(info.ButtonIndex, 7u);
  EXPECT_TRUE(info.LegacyJoystick);
  EXPECT_EQ(engine::PTTDebugInfoOf(ptt_)->InputType, "vjoy");
}

TEST_F(PTTManagerTest, RawInputButtonOfADeviceText) {
  pads_->SetDevices({{"/dev/input/event7", "Pad"}});
  ASSERT_FALSE(ptt_->SetBinding("Pad:3"));
  Start();
  pads_->SetRawButton("/dev/input/event7", 3, true);
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "press:profile");
  pads_->SetRawButton("/dev/input/event7", 3, false);
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "release:profile");
}

TEST_F(PTTManagerTest, LegacyJoystickUpgradesToTheOneRawInputDeviceShowingTheButton) {
  pads_->SetDevices({{"/dev/input/event3", "Stick"}, {"/dev/input/event4", "Throttle"}});
  ASSERT_FALSE(ptt_->SetBinding("1:5"));
  Start();
  pads_->SetJoystickButton(1, 5, true);
  pads_->SetRawButton("/dev/input/event4", 5, true);
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "press:profile");
  engine::PTTDebugInfo info = ptt_->DebugInfo();
  EXPECT_EQ(info.InputType, "rawinput");
  EXPECT_EQ(info.RawInputDeviceName, "/dev/input/event4");
  EXPECT_EQ(info.JoystickID, 1u);
  EXPECT_TRUE(info.LegacyJoystick);

  // Raw input stops reporting the button; the joystick reading still holds it down. Each
  // poll now reads the joystick once, so the second read shows the first poll complete.
  pads_->SetRawButton("/dev/input/event4", 5, false);
  uint64_t reads = pads_->JoystickReads();
  for (int i = 1; i <= 2; ++i) {
    clock_.Advance(kPollInterval);
    ASSERT_TRUE(pads_->WaitForJoystickReads(reads + i));
  }
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
  EXPECT_TRUE(ptt_->IsPressed());
  pads_->SetJoystickButton(1, 5, false);
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "release:profile");
  ASSERT_FALSE(ptt_->Stop());
  EXPECT_THAT(Drain(), ::testing::IsEmpty());
}

TEST_F(PTTManagerTest, LegacyJoystickStaysWhenTwoDevicesShowTheButton) {
  pads_->SetDevices({{"/dev/input/event3", "Stick"}, {"", "Throttle"}});
  ASSERT_FALSE(ptt_->SetBinding("0:2"));
  Start();
  pads_->SetJoystickButton(0, 2, true);
  pads_->SetRawButton("/dev/input/event3", 2, true);
  pads_->SetRawButton("Throttle", 2, true);
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "press:profile");
  EXPECT_EQ(ptt_->DebugInfo().InputType, "vjoy");
  EXPECT_EQ(ptt_->DebugInfo().RawInputDeviceName, "");
  // A failing joystick reading counts as released.
  pads_->SetJoystickError(base::Error::New("unplugged"));
  clock_.Advance(kPollInterval);
  EXPECT_EQ(NextEvent(), "release:profile");
}

TEST_F(PTTManagerTest, AFaultInACallbackIsLoggedAndPollingRestarts) {
  base::Channel<std::string> log(16);
  base::LogSink old = base::SetLogSink([&](std::string_view line) { log.TrySend(std::string(line)); });
  ptt_->OnPress([](const std::string&) { throw std::runtime_error("boom"); });
  ASSERT_FALSE(ptt_->SetBinding("F5"));
  Start();
  keys_->Press(kF5);
  Poll();
  auto line = log.ReceiveFor(10s);
  base::SetLogSink(old);
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr("[PTT] panic in pollLoop: boom — restarting"));

  // The loop waits 100 ms, then polls again with the state it had.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  clock_.Advance(kPollRestartDelay);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  keys_->Release(kF5);
  Poll();
  EXPECT_EQ(NextEvent(), "release:profile");
}

}  // namespace
}  // namespace ombrel::ptt
