#include "engine/rawinput/controller_input.h"

#include <gtest/gtest.h>

#include "base/concurrency/channel.h"
#include "base/time/fake_clock.h"
#include "engine/ptt/ptt_manager.h"
#include "platform/input/fake_key_state.h"
#include "platform/input/fake_raw_hid.h"
#include "platform/input/joystick_fake_reader.h"

namespace ombrel::rawinput {
namespace {

using namespace std::chrono_literals;

constexpr uintptr_t kPad = 0x42;
const std::string kPadPath = "\\\\?\\HID#VID_0001&PID_0002&Col01#7&1a2b3c&0&0000#{4d1e55b2}";

TEST(ProviderControllerInputTest, LegacyJoystickPushToTalkFollowsTheRawInputDevice) {
  auto backend = std::make_unique<platform::FakeRawInputBackend>();
  platform::FakeRawInputBackend* fake = backend.get();
  fake->SetDevice(kPad, platform::FakeRawDevice{.name = kPadPath,
                                                .preparsed = platform::FakeJoystickDescriptor(8),
                                                .product = "Pad"});
  std::unique_ptr<platform::RawInputBackend> holder = std::move(backend);
  auto provider = std::make_shared<Provider>([&] { return std::move(holder); });
  auto joysticks = std::make_shared<platform::FakeJoystickReader>();
  auto input = std::make_shared<ProviderControllerInput>(provider, joysticks);

  // The provider starts on first use; devices answer to other forms of their text.
  for (int i = 0; i < 1000 && input->RawInputDevices().empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(input->RawInputDevices().size(), 1u);
  EXPECT_EQ(input->RawInputDevices()[0].Name, "Pad [Col01/7/1a2b3c/0/0000]");
  fake->PushInput(kPad, 4, {{0, 3}});
  ASSERT_TRUE(fake->WaitUntilIdle());
  EXPECT_TRUE(input->RawInputButtonDown("Pad [Col01]", 3));
  EXPECT_FALSE(input->RawInputButtonDown(kPadPath, 4));

  // A legacy joystick binding: when joystick 0 and exactly one raw-input device show
  // button 3, the binding follows that device.
  base::FakeClock clock;
  ptt::PTTManager ptt(ptt::PTTManagerOptions{
      .key_state = std::make_shared<platform::FakeKeyState>(), .controllers = input, .clock = &clock});
  base::Channel<std::string> events(8);
  ptt.OnPress([&](const std::string& s) { events.TrySend("press:" + s); });
  ASSERT_FALSE(ptt.SetBinding("0:3"));
  joysticks->Set(0, 1u << 2, 3);
  ASSERT_FALSE(ptt.Start());
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(ptt::kPollInterval);
  auto e = events.ReceiveFor(10s);
  ASSERT_TRUE(e);
  EXPECT_EQ(ptt.DebugInfo().InputType, "rawinput");
  EXPECT_EQ(ptt.DebugInfo().RawInputDeviceName, kPadPath);
  (void)ptt.Stop();
}

}  // namespace
}  // namespace ombrel::rawinput
