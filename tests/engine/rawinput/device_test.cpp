#include "engine/rawinput/device.h"

#include <gtest/gtest.h>

namespace ombrel::rawinput {
namespace {

TEST(DeviceBindingTest, Parse) {
  struct Case {
    const char* in;
    const char* device;
    int64_t button;
  } cases[] = {
      {"dev:3", "dev", 3}, {"a:b:4", "a:b", 4}, {"dev : 5", "dev", 5}, {"0:3", "0", 3},
      {"dev:+2", "dev", 2}, {":3", "", 0}, {"dev:", "", 0}, {"dev:0", "", 0},
      {"dev:-2", "", 0}, {"dev:x", "", 0}, {" :3", "", 0}, {"nocolon", "", 0},
  };
  for (const Case& c : cases) {
    DeviceButtonBinding b = ParseDeviceButtonBinding(c.in);
    EXPECT_EQ(b.OK, c.button > 0) << c.in;
    EXPECT_EQ(b.Device, c.device) << c.in;
    EXPECT_EQ(b.Button, c.button) << c.in;
  }
  Device blank_path{.Path = "  ", .Name = " Pad "};
  std::string text = FormatDeviceButtonBindingForDevice(&blank_path, 7);
  EXPECT_EQ(text, "Pad:7");
  EXPECT_EQ(ParseDeviceButtonBinding(text).Device, "Pad");
  EXPECT_EQ(DeviceBindingName(nullptr), "");
}

TEST(DeviceBindingTest, CompactLegacy) {
  for (const char* yes : {"0:col01:3", "7:COL2:1"}) EXPECT_TRUE(IsCompactLegacyJoystickBinding(yes)) << yes;
  for (const char* no : {"0:col:3", "x:col01:3", "0:co1:3", "0:col1a:3", "0:col01:0", "0:3", "0:col1:col2:1"})
    EXPECT_FALSE(IsCompactLegacyJoystickBinding(no)) << no;
}

TEST(DeviceBindingTest, InstanceAndLegacyNames) {
  EXPECT_EQ(extractInstanceID("\\\\?\\HID#VID_0001&PID_0002&Col02#7&1a2b3c&0&0001#{x}"), "Col02/7/1a2b3c/0/0001");
  EXPECT_EQ(extractInstanceID("\\\\?\\HID#VID_0001&PID_0002#7& &0#{x}"), "7/0");
  EXPECT_EQ(extractInstanceID("\\\\?\\HID#VID_0001&PID_0002&COL1"), "COL1");
  EXPECT_EQ(extractInstanceID("plain name"), "");
  EXPECT_EQ(rawInputLegacyDeviceName(" Stick [Col02/7/1a2b3c/0/0001] "), "Stick [Col02]");
  EXPECT_EQ(rawInputLegacyDeviceName("Stick [/x]"), "Stick [/x]");
  EXPECT_EQ(rawInputLegacyDeviceName("Stick ]x["), "Stick ]x[");
}

TEST(DeviceBindingTest, Matching) {
  const Device stick{.Path = "\\\\?\\HID#VID_0001&PID_0002&Col02#7&1a2b3c&0&0001#{4d1e55b2}",
                     .Name = "Stick [Col02/7/1a2b3c/0/0001]"};
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"\\\\?\\hid#vid_0001&pid_0002&col02#7&1A2B3C&0&0001#{4D1E55B2}", true},  // case only
      {"HID#VID_0001&PID_0002&Col02#7&1a2b3c&0&0001#{4d1e55b2}", true},          // no \\?\ prefix
      {"\\??\\HID#VID_0001&PID_0002&Col02#7&1a2b3c&0&0001#{4d1e55b2}", true},
      {" stick [col02/7/1a2b3c/0/0001] ", true},
      {"Stick [Col02]", true},  // the legacy display name
      // Another path whose collection and instance give the same instance ID.
      {"\\\\?\\HID#VID_9999&PID_9999&COL02#7&1A2B3C&0&0001#{other}", true},
      {"\\\\?\\HID#VID_0001&PID_0002&Col03#7&1a2b3c&0&0001#{4d1e55b2}", false},
      {"Col02", false},  // no "#" segments: the instance rule never applies
      {"  ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rawInputDeviceMatchesBinding(&stick, c.text), c.want) << c.text;
  EXPECT_FALSE(rawInputDeviceMatchesBinding(nullptr, "x"));
  // The display name holding the instance ID answers when the path gives none.
  const Device named{.Path = "\\\\?\\HID#VID_0001", .Name = "Pad [col02/7/1a2b3c/0/0001]"};
  EXPECT_TRUE(rawInputDeviceMatchesBinding(&named, "\\\\?\\X#Y&Col02#7&1a2b3c&0&0001#z"));
}

TEST(DeviceBindingTest, UniqueDeviceWithPressedButton) {
  std::vector<Device> devices{{.Path = "b-path", .Name = "Beta"}, {.Path = "a-path", .Name = "Alpha"},
                              {.Path = "", .Name = ""}};
  auto find = [&](std::set<std::string> down) {
    auto d = UniqueDeviceWithPressedButton<Device>(devices, 2, [&](const std::string& text, int64_t) {
      return down.contains(text);
    });
    return d ? d->Name : std::string("none");
  };
  EXPECT_EQ(find({"a-path"}), "Alpha");
  EXPECT_EQ(find({"b-path"}), "Beta");
  EXPECT_EQ(find({"a-path", "b-path"}), "none");
  EXPECT_EQ(find({}), "none");
  EXPECT_FALSE(UniqueDeviceWithPressedButton<Device>(devices, 0, [](auto&&, int64_t) { return true; }));
}

}  // namespace
}  // namespace ombrel::rawinput
