// The HID device-instance list from sysfs: the ID each device's attributes give, and the
// listing over a folder laid out as /sys/class/input.
#include "platform/input/hid_device_interfaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::platform {
namespace {

TEST(HidDeviceInterfacesTest, AttributesGiveTheInstanceID) {
  // Null: an attribute that could not be read, or no ID.
  const struct {
    const char* name;
    const char *vendor, *product, *device_name;
    const char* id;
  } cases[] = {
      {"plain device", "046d\n", "c52b\n", "Logitech USB Receiver\n", "HID\\VID_046D&PID_C52B\\input3"},
      {"vJoy collection", "1234\n", "bead\n", "vJoy Device 12\n", "HID\\VID_1234&PID_BEAD&COL0C\\input3"},
      {"vJoy without a number", "1234\n", "bead\n", "vJoy Device\n", "HID\\VID_1234&PID_BEAD\\input3"},
      {"number not of vJoy", "046d\n", "c52b\n", "Pad 2\n", "HID\\VID_046D&PID_C52B\\input3"},
      {"prefixed hex", "0x28de", " 1142", nullptr, "HID\\VID_28DE&PID_1142\\input3"},
      {"no vendor", nullptr, "c52b\n", "x", nullptr},
      {"product not hex", "046d\n", "zz\n", "x", nullptr},
      {"empty product", "046d\n", "", "x", nullptr},
      {"past 32 bits", "1ffffffff", "1", "x", nullptr},
  };
  auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  for (const auto& c : cases) {
    const SysfsInputAttributes attributes{text(c.vendor), text(c.product), text(c.device_name)};
    EXPECT_EQ(HidInstanceIDFromSysfs("input3", attributes), text(c.id)) << c.name;
  }
}

TEST(HidDeviceInterfacesTest, ListsEveryInputDeviceOfTheFolder) {
  ombrel::testing::TempDir dir;
  std::filesystem::create_directories(dir / "input1/id");
  ombrel::testing::WriteFile(dir / "input1/id/vendor", "1234\n");
  ombrel::testing::WriteFile(dir / "input1/id/product", "bead\n");
  ombrel::testing::WriteFile(dir / "input1/name", "vJoy Device 1\n");
  std::filesystem::create_directories(dir / "input2");  // no attributes: listed without an ID
  std::filesystem::create_directories(dir / "event4");  // not a device
  auto list = SysfsHidDeviceInterfaces(dir.path())->List();
  ASSERT_TRUE(list);
  std::vector<std::optional<std::string>> ids;
  for (const auto& d : *list) ids.push_back(d.InstanceID);
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(
                       std::optional<std::string>("HID\\VID_1234&PID_BEAD&COL01\\input1"),
                       std::optional<std::string>()));
  EXPECT_FALSE(SysfsHidDeviceInterfaces(dir / "none")->List());
}

}  // namespace
}  // namespace ombrel::platform
