#include "engine/rawinput/provider.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "base/errors/log.h"
#include "platform/input/fake_raw_hid.h"

namespace ombrel::rawinput {
namespace {

using platform::FakeRawDevice;
using platform::FakeRawInputBackend;

constexpr uintptr_t kStick = 0x51;
const std::string kStickPath = "\\\\?\\HID#VID_0001&PID_0002#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::string Describe(const Event& e) {
  return std::to_string(e.Button) + (e.Pressed ? " down" : " up");
}

class ProviderTest : public ::testing::Test {
 protected:
  ProviderTest() {
    auto backend = std::make_unique<FakeRawInputBackend>();
    fake_ = backend.get();
    fake_->SetDevice(kStick, FakeRawDevice{.name = kStickPath,
                                           .preparsed = platform::FakeJoystickDescriptor(12),
                                           .product = "Flight Stick"});
    holder_ = std::move(backend);
    provider_ = std::make_unique<Provider>([this] { return std::move(holder_); });
  }

  void StartReady() {
    EXPECT_FALSE(provider_->Start());
    for (int i = 0; i < 1000 && !provider_->Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(provider_->Ready());
  }

  // Reports are the report-ID byte, then one pressed usage per byte.
  void Input(uintptr_t device, std::vector<std::vector<uint8_t>> reports, uint32_t size = 8) {
    fake_->PushInput(device, size, reports);
    ASSERT_TRUE(fake_->WaitUntilIdle());
  }

  std::vector<std::string> Drain() {
    std::vector<std::string> out;
    while (auto e = provider_->Events().TryReceive()) out.push_back(Describe(*e));
    return out;
  }

  FakeRawInputBackend* fake_;
  std::unique_ptr<platform::RawInputBackend> holder_;
  std::unique_ptr<Provider> provider_;
};

TEST_F(ProviderTest, ReleasesComeBeforePressesAndUnchangedButtonsQueueNothing) {
  StartReady();
  Input(kStick, {{0, 5, 7}});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"5 down", "7 down"}));
  Input(kStick, {{0, 3, 5}});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"7 up", "3 down"}));
  EXPECT_TRUE(provider_->GetDeviceState(kStickPath, 3));
  EXPECT_TRUE(provider_->GetDeviceState(kStickPath, 5));
  EXPECT_FALSE(provider_->GetDeviceState(kStickPath, 7));
  // Usages outside the capability, or 0, are ignored.
  Input(kStick, {{0, 13, 0, 3, 5}});
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ProviderTest, AFullQueueDropsEventsButStatesStayRight) {
  StartReady();
  // 2 events per round trip: 128 presses and 128 releases fill the queue.
  for (int i = 0; i < 128; ++i) {
    fake_->PushInput(kStick, 8, {{0, 1}});
    fake_->PushInput(kStick, 8, {{0}});
  }
  ASSERT_TRUE(fake_->WaitUntilIdle());
  EXPECT_EQ(provider_->Events().Size(), kEventQueueCapacity);
  Input(kStick, {{0, 2}});  // the 257th: dropped, not blocking the reader
  EXPECT_EQ(provider_->Events().Size(), kEventQueueCapacity);
  EXPECT_TRUE(provider_->GetDeviceState(kStickPath, 2));
  provider_->DrainEvents();
  EXPECT_EQ(provider_->Events().Size(), 0u);
}

TEST_F(ProviderTest, NotPressedStatusAndReportIDs) {
  auto with_ids = platform::FakeJoystickDescriptor(8, /*report_id=*/2);
  fake_->SetDevice(0x60, FakeRawDevice{.name = "\\\\?\\HID#VID_0003&PID_0004#1&2&0&0000#{c}",
                                       .preparsed = with_ids, .product = std::nullopt});
  StartReady();
  const std::string ids_path = "\\\\?\\HID#VID_0003&PID_0004#1&2&0&0000#{c}";
  Input(0x60, {{2, 4}});
  Input(0x60, {{1, 5}});  // report 1: no capability, nothing observed
  EXPECT_EQ(Drain(), (std::vector<std::string>{"4 down"}));
  EXPECT_FALSE(provider_->GetDeviceState(ids_path, 5));

  Input(kStick, {{0, 1, 2}});
  Drain();
  auto not_pressed = platform::FakeJoystickDescriptor(12);
  not_pressed->usages_status[9] = platform::kHidpStatusButtonNotPressed;
  fake_->SetDevice(kStick, FakeRawDevice{.name = kStickPath, .preparsed = not_pressed, .product = "Flight Stick"});
  Input(kStick, {{0, 1, 2}});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"1 up", "2 up"}));
}

TEST_F(ProviderTest, SeveralReportsInOneInput) {
  StartReady();
  Input(kStick, {{0, 1}, {0, 1, 2}, {0}});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"1 down", "2 down", "1 up", "2 up"}));
  // Larger than the reader's buffer: dropped.
  Input(kStick, {std::vector<uint8_t>(4200, 3)}, 4200);
  EXPECT_TRUE(Drain().empty());
}

TEST_F(ProviderTest, DevicesAndTheirNames) {
  fake_->SetDevice(0x70, FakeRawDevice{.name = std::string("\\\\?\\HID#VID_00AB&PID_0CDE#9&ff&0&0000#{c}\0junk", 43),
                                       .preparsed = platform::FakeJoystickDescriptor(20),
                                       .product = std::nullopt});
  auto keyboard = platform::FakeJoystickDescriptor(8);
  keyboard->caps.Usage = 6;
  fake_->SetDevice(0x80, FakeRawDevice{.name = "\\\\?\\HID#VID_0005&PID_0006#k#{c}", .preparsed = keyboard});
  fake_->SetDevice(0x90, FakeRawDevice{.type = platform::kRimTypeKeyboard, .name = "kbd",
                                       .preparsed = platform::FakeJoystickDescriptor(8)});
  StartReady();
  std::map<uintptr_t, Device> by_handle;
  for (const Device& d : provider_->Devices()) by_handle[d.Handle] = d;
  ASSERT_EQ(by_handle.size(), 2u);
  EXPECT_EQ(by_handle[kStick].Name, "Flight Stick [7/1a2b3c/0/0000]");
  EXPECT_EQ(by_handle[kStick].ButtonCount, 12);
  EXPECT_EQ(by_handle[kStick].VendorID, 1);
  const Device& other = by_handle[0x70];
  EXPECT_EQ(other.Path, "\\\\?\\HID#VID_00AB&PID_0CDE#9&ff&0&0000#{c}");
  EXPECT_EQ(other.Name, "HID Device (VID_00AB:PID_0CDE) [9/ff/0/0000]");
  EXPECT_EQ(other.VendorID, 0xAB);
  EXPECT_EQ(other.ProductID, 0xCDE);
  // Input from a keyboard-class HID device changes nothing.
  Input(0x80, {{0, 1}});
  EXPECT_TRUE(Drain().empty());
}

// A device whose descriptor lists more button capabilities than any controller has is refused
// with one logged line, however often it sends input; the reader and the other devices carry on.
TEST_F(ProviderTest, ADeviceWithTooManyButtonCapabilitiesIsRefusedAlone) {
  std::vector<std::string> log;
  std::mutex log_mu;
  const base::LogSink saved = base::SetLogSink([&](std::string_view line) {
    std::lock_guard lk(log_mu);
    log.emplace_back(line);
  });
  auto hostile = platform::FakeJoystickDescriptor(1);
  hostile->buttons.assign(platform::kHidMaxButtonCaps + 1, hostile->buttons.front());
  hostile->caps.NumberInputButtonCaps = static_cast<uint16_t>(hostile->buttons.size());
  const std::string hostile_path = "\\\\?\\HID#VID_0BAD&PID_0BAD#1&2&0&0000#{c}";
  fake_->SetDevice(0xBAD, FakeRawDevice{.name = hostile_path, .preparsed = hostile});
  StartReady();
  Input(0xBAD, {{0, 1}});
  Input(0xBAD, {{0, 1}});
  Input(kStick, {{0, 3}});
  base::SetLogSink(saved);

  ASSERT_EQ(provider_->Devices().size(), 1u);
  EXPECT_EQ(provider_->Devices()[0].Handle, kStick);
  EXPECT_EQ(Drain(), (std::vector<std::string>{"3 down"}));
  EXPECT_FALSE(provider_->GetDeviceState(hostile_path, 1));
  EXPECT_TRUE(provider_->Ready());
  std::vector<std::string> refusals;
  for (const std::string& line : log) {
    if (line.find("device_refused") != std::string::npos) refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("[RawInput] device_refused path=\"\\\\\\\\?\\\\HID#VID_0BAD"),
            std::string::npos)
      << refusals[0];
  EXPECT_NE(refusals[0].find("err=\"more than 256 button capabilities\""), std::string::npos)
      << refusals[0];
}

TEST_F(ProviderTest, ArrivalRemovalAndUnlistedInput) {
  fake_->RemoveDevice(kStick);
  StartReady();
  EXPECT_TRUE(provider_->Devices().empty());
  fake_->SetDevice(kStick, FakeRawDevice{.name = kStickPath, .preparsed = platform::FakeJoystickDescriptor(12)});
  Input(kStick, {{0, 4}});  // not yet listed: listed first, then read
  EXPECT_EQ(Drain(), (std::vector<std::string>{"4 down"}));
  ASSERT_EQ(provider_->Devices().size(), 1u);

  fake_->Push(platform::RawInputMessage{platform::RawInputMessage::Kind::kRemoval, kStick, {}});
  ASSERT_TRUE(fake_->WaitUntilIdle());
  EXPECT_TRUE(provider_->Devices().empty());
  EXPECT_TRUE(Drain().empty());  // no release events for a device that is gone
  EXPECT_FALSE(provider_->GetDeviceState(kStickPath, 4));
  fake_->Push(platform::RawInputMessage{platform::RawInputMessage::Kind::kArrival, kStick, {}});
  Input(kStick, {{0, 4}});
  EXPECT_EQ(Drain(), (std::vector<std::string>{"4 down"}));  // starts from all released
}

TEST_F(ProviderTest, DeviceStateAnswersToOtherFormsOfTheDeviceText) {
  StartReady();
  Input(kStick, {{0, 2}});
  EXPECT_FALSE(provider_->GetDeviceState("  ", 2));
  EXPECT_TRUE(provider_->GetDeviceState("HID#VID_0001&PID_0002#7&1A2B3C&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}", 2));
  EXPECT_TRUE(provider_->GetDeviceState("\\??\\HID#VID_0001&PID_0002#7&1a2b3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 2));
  EXPECT_TRUE(provider_->GetDeviceState("flight stick [7/1a2b3c/0/0000]", 2));
  EXPECT_FALSE(provider_->GetDeviceState(kStickPath, 3));
}

// A stored binding's button is a number of one device's buttons: one past the device's last
// button names no button, however large, and never reads as the low button it wraps round to.
TEST_F(ProviderTest, ButtonsOutsideTheDevicesRangeAreNeverPressed) {
  StartReady();
  Input(kStick, {{0, 1, 12}});
  EXPECT_TRUE(provider_->GetDeviceState(kStickPath, 1));
  EXPECT_TRUE(provider_->GetDeviceState(kStickPath, 12));
  for (int button : {0, -1, -65535, 13, 65535, 65536, 65537, 65548, 131073,
                     std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    EXPECT_FALSE(provider_->GetDeviceState(kStickPath, button)) << button;
  }
}

TEST_F(ProviderTest, AFailedOpenNeverBecomesReady) {
  fake_->SetOpenError(base::Error::New("no window"));
  EXPECT_FALSE(provider_->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(provider_->Ready());
  EXPECT_FALSE(provider_->GetDeviceState(kStickPath, 1));
}

TEST_F(ProviderTest, StopEndsTheLoopForGood) {
  StartReady();
  provider_->Stop();
  EXPECT_FALSE(provider_->Ready());
  for (int i = 0; i < 1000 && !fake_->Closed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(fake_->Closed());
  EXPECT_FALSE(provider_->Start());
  EXPECT_FALSE(provider_->Ready());
}

TEST(ButtonStateSnapshotTest, ApplyOnlyTouchesObservedUsages) {
  std::map<uint16_t, bool> states{{5, true}, {7, true}, {20, true}};
  buttonStateSnapshot s;
  s.observeButtonRange(0, 12);
  s.pressButton(3);
  s.pressButton(5);
  buttonStateChanges c = applyButtonStateSnapshot(&states, s.pressed, s.observed);
  EXPECT_EQ(c.pressed, (std::vector<uint16_t>{3}));
  EXPECT_EQ(c.released, (std::vector<uint16_t>{7}));
  EXPECT_TRUE(states[20]);
  EXPECT_FALSE(s.observed.contains(0));
  EXPECT_TRUE(applyButtonStateSnapshot(nullptr, s.pressed, s.observed).pressed.empty());
}

}  // namespace
}  // namespace ombrel::rawinput
