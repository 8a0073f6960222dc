#include "platform/input/hidraw_node.h"

#include <gtest/gtest.h>

#include <map>

namespace ombrel::platform {
namespace {

// A joystick with buttons 1..8 (count: Report Count of the button field).
std::vector<uint8_t> Stick(uint32_t count = 8) {
  return {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x75, 0x01,
          0x97, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24), 0x81, 0x02, 0xC0};
}

HidrawNodeInfo Node(uint32_t bus, uint16_t vendor, uint16_t product, std::string serial,
                    std::string phys, std::string kernel_name) {
  return {bus, vendor, product, std::move(serial), std::move(phys), std::move(kernel_name), Stick()};
}

// The paths of one enumeration, by the test's name of each physical device.
std::map<std::string, std::string> Paths(
    const std::vector<std::pair<std::string, HidrawNodeInfo>>& nodes) {
  std::map<std::string, std::string> out;
  for (const auto& [device, info] : nodes) {
    auto d = DescribeHidrawNode(info);
    EXPECT_TRUE(d) << d.error().Message();
    if (d) out[device] = d->path;
  }
  return out;
}

// A binding saved today names the device by its path, so the path must stay the same after a
// replug or a restart: the kernel numbers devices in the order they appear, and that number
// is no part of it. Two sticks of one model stay apart by where they are plugged in; a pad
// with a serial number keeps its path on another port.
TEST(HidrawNodeTest, PathsSurviveAReplugInAnotherOrder) {
  const auto boot = Paths({
      {"left stick", Node(3, 0x044F, 0x0402, "", "usb-0000:00:14.0-2/input0", "0003:044F:0402.0001")},
      {"right stick", Node(3, 0x044F, 0x0402, "", "usb-0000:00:14.0-3/input0", "0003:044F:0402.0002")},
      {"pad", Node(3, 0x054C, 0x09CC, "P-1234", "usb-0000:00:14.0-4/input3", "0003:054C:09CC.0003")},
  });
  const auto replugged = Paths({
      {"pad", Node(3, 0x054C, 0x09CC, "P-1234", "usb-0000:00:14.0-1/input3", "0003:054C:09CC.0007")},
      {"right stick", Node(3, 0x044F, 0x0402, "", "usb-0000:00:14.0-3/input0", "0003:044F:0402.0008")},
      {"left stick", Node(3, 0x044F, 0x0402, "", "usb-0000:00:14.0-2/input0", "0003:044F:0402.0009")},
  });
  EXPECT_EQ(boot, replugged);
  EXPECT_NE(boot.at("left stick"), boot.at("right stick"));
  EXPECT_TRUE(boot.at("left stick").starts_with("\\\\?\\HID#VID_044F&PID_0402#0003&044f&0402&"))
      << boot.at("left stick");
  EXPECT_TRUE(boot.at("left stick").ends_with("#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
  // Two interfaces of one device share its serial number, not their path.
  EXPECT_NE(HidrawInstancePart(Node(3, 1, 2, "S", "usb-1/input0", "")),
            HidrawInstancePart(Node(3, 1, 2, "S", "usb-1/input1", "")));
  // A device that gives neither keeps the kernel's name, the only thing that tells it apart.
  EXPECT_EQ(HidrawInstancePart(Node(6, 1, 2, "", "", "0006:0001:0002.000A")),
            "0006&0001&0002&000a");
}

TEST(HidrawNodeTest, ARefusedDescriptorRefusesTheDevice) {
  HidrawNodeInfo info = Node(3, 1, 2, "", "usb-1/input0", "0003:0001:0002.0001");
  info.descriptor = Stick(0x7FFFFFFF);
  auto d = DescribeHidrawNode(info);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(),
            "read the report descriptor: report count 2147483647 is more than 12288");
}

}  // namespace
}  // namespace ombrel::platform
