#include "app/inputcapture/input_capture_service.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/concurrency/channel.h"
#include "base/time/fake_clock.h"
#include "platform/input/fake_key_state.h"
#include "platform/input/fake_raw_hid.h"
#include "platform/input/joystick_fake_reader.h"

namespace ombrel::app {
namespace {

using namespace std::chrono_literals;

constexpr uintptr_t kPad = 0x42;
const std::string kPadPath = "\\\\?\\HID#VID_0001&PID_0002#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr int32_t kF5 = 0x74, kA = 0x41, kLShift = 160, kLCtrl = 162, kShift = 16, kLWin = 91;

class RecordingEmitter final : public EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lk(mu);
    events.push_back(std::string(name) + " " + std::string(payload));
  }
  std::vector<std::string> Events() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<std::string> events;
};

class InputCaptureTest : public ::testing::Test {
 protected:
  InputCaptureTest() {
    auto backend = std::make_unique<platform::FakeRawInputBackend>();
    hid_ = backend.get();
    hid_->SetDevice(kPad, platform::FakeRawDevice{.name = kPadPath,
                                                  .preparsed = platform::FakeJoystickDescriptor(8),
                                                  .product = "Pad"});
    holder_ = std::move(backend);
    provider_ = std::make_shared<rawinput::Provider>([this] { return std::move(holder_); });
    (void)provider_->Start();
    for (int i = 0; i < 1000 && !provider_->Ready(); ++i) std::this_thread::sleep_for(2ms);
    service_ = std::make_unique<InputCaptureService>(InputCaptureOptions{
        .key_state = keys_, .joysticks = joysticks_, .provider = provider_, .clock = &clock_,
        .after_tick = [this] { ticks_.TrySend(true); }});
    service_->SetContext(emitter_);
  }
  ~InputCaptureTest() override {
    if (capture_.valid()) {
      service_->CancelCapture();
      // A cancelled loop ends at its next tick, without reporting the tick.
      for (int i = 0; i < 100 && capture_.wait_for(10ms) != std::future_status::ready; ++i)
        clock_.Advance(kCapturePollInterval);
    }
  }

  void Begin(bool binding_mode) {
    capture_ = std::async(std::launch::async, [this, binding_mode] {
      return binding_mode ? service_->CaptureNextBinding() : service_->CaptureNextKey();
    });
    ASSERT_TRUE(clock_.BlockUntilWaiters(1));  // the capture's ticker
  }
  void Tick() {
    clock_.Advance(kCapturePollInterval);
    ASSERT_TRUE(ticks_.ReceiveFor(10s));
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }
  bool Done() { return capture_.wait_for(2s) == std::future_status::ready; }
  bool Pending() { return capture_.wait_for(0s) != std::future_status::ready; }
  std::string Result() {
    if (!Done()) return "(still capturing)";
    base::Result<std::string> r = capture_.get();
    return r ? *r : "error: " + r.error().Message();
  }
  void PadInput(std::vector<uint8_t> report) {
    hid_->PushInput(kPad, 8, {report});
    ASSERT_TRUE(hid_->WaitUntilIdle());
  }

  base::FakeClock clock_;
  std::shared_ptr<platform::FakeKeyState> keys_ = std::make_shared<platform::FakeKeyState>();
  std::shared_ptr<platform::FakeJoystickReader> joysticks_ = std::make_shared<platform::FakeJoystickReader>();
  platform::FakeRawInputBackend* hid_;
  std::unique_ptr<platform::RawInputBackend> holder_;
  std::shared_ptr<rawinput::Provider> provider_;
  std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
  base::Channel<bool> ticks_{1};
  std::unique_ptr<InputCaptureService> service_;
  std::future<base::Result<std::string>> capture_;
};

TEST_F(InputCaptureTest, AKeyIsTakenAfter150ms) {
  Begin(false);
  keys_->Press(kF5);
  Ticks(10);  // first seen at 16 ms; 160 ms have passed only at the eleventh tick
  EXPECT_TRUE(Pending());
  Tick();
  EXPECT_EQ(Result(), "F5");
  EXPECT_EQ(emitter_->Events(), (std::vector<std::string>{"ombrel:key-capture-start null",
                                                          "ombrel:key-capture-end {\"key\":\"F5\"}"}));
}

TEST_F(InputCaptureTest, AKeyReleasedTooSoonOrHeldAtTheStartIsNotTaken) {
  keys_->Press(kA);  // held before the capture
  Begin(false);
  keys_->Press(kF5);
  Ticks(5);
  keys_->Release(kF5);
  Ticks(20);
  EXPECT_TRUE(Pending());
  keys_->Release(kA);
  Tick();
  keys_->Press(kA);  // pressed again
  Ticks(11);
  EXPECT_EQ(Result(), "A");
}

TEST_F(InputCaptureTest, BindingModeTakesModifiersAlongButNeverAlone) {
  keys_->Press(kLShift);
  Begin(true);
  Ticks(20);
  EXPECT_TRUE(Pending());  // Left Shift alone gives nothing
  keys_->Press(kLCtrl);
  keys_->Press(kA);
  Ticks(11);
  EXPECT_EQ(Result(), "LSHIFT+LCTRL+A");
}

TEST_F(InputCaptureTest, KeyModeNames) {
  struct Case {
    int32_t vk;
    const char* want;
  } cases[] = {{kLShift, "LShift"}, {kLWin, "VK_5B"}, {1, "Mouse1"}};
  for (const Case& c : cases) {
    Begin(false);
    keys_->Press(kShift);  // the generic code never gives a result
    Ticks(12);
    EXPECT_TRUE(Pending());
    keys_->Press(c.vk);
    Ticks(11);
    EXPECT_EQ(Result(), c.want);
    keys_->Release(c.vk);
    keys_->Release(kShift);
  }
}

TEST_F(InputCaptureTest, AControllerButtonEndsTheCaptureAtOnce) {
  PadInput({0, 2});  // held at the start
  Begin(true);
  PadInput({0, 2, 4});
  Tick();
  EXPECT_EQ(Result(), kPadPath + ":4");
}

TEST_F(InputCaptureTest, AHeldControllerButtonCountsOnlyAfterItsRelease) {
  PadInput({0, 2});
  Begin(false);
  Ticks(3);
  EXPECT_TRUE(Pending());
  PadInput({0});
  Tick();
  EXPECT_TRUE(Pending());
  PadInput({0, 2});
  Tick();
  EXPECT_EQ(Result(), kPadPath + ":2");
}

TEST_F(InputCaptureTest, AJoystickPressNoControllerShowsGivesNothing) {
  joysticks_->Set(0, 0, 0);
  Begin(false);
  joysticks_->Set(0, 1u << 1, 2);
  Ticks(5);
  EXPECT_TRUE(Pending());
}

TEST_F(InputCaptureTest, OneCaptureAtATimeAndCancellation) {
  Begin(false);
  base::Result<std::string> second = service_->CaptureNextKey();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "already capturing");
  keys_->Press(kF5);
  Ticks(11);
  EXPECT_EQ(Result(), "F5");  // the first went on

  Begin(false);
  service_->CancelCapture();
  clock_.Advance(kCapturePollInterval);
  EXPECT_EQ(Result(), "error: cancelled");
  std::vector<std::string> events = emitter_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "ombrel:key-capture-start null"), 2);
  EXPECT_EQ(events.back(), "ombrel:key-capture-start null");  // no end event for the cancelled one
}

TEST_F(InputCaptureTest, ShutdownEndsTheRunningCaptureAndRefusesLaterOnes) {
  Begin(false);
  service_->Shutdown();
  clock_.Advance(kCapturePollInterval);
  EXPECT_EQ(Result(), "error: cancelled");
  for (bool binding_mode : {false, true}) {
    base::Result<std::string> later = binding_mode ? service_->CaptureNextBinding() : service_->CaptureNextKey();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().Message(), "the application is closing");
  }
}

}  // namespace
}  // namespace ombrel::app
