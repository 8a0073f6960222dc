// How one hidraw node becomes a raw-input device: its interface name in the platform's form,
// "\\?\HID#VID_046D&PID_C215[&ColNN]#0003&046d&c215&<key>#{4d1e55b2-f16f-11cf-88cb-001111000030}",
// and its parsed report descriptor. The name is what stored bindings name the device by, so it
// is made only from what stays the same for one physical device across replugs and restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/input/hid_report_descriptor.h"

namespace ombrel::platform {

// What a hidraw node says about its device.
struct HidrawNodeInfo {
  uint32_t bus = 0;
  uint16_t vendor = 0;
  uint16_t product = 0;
  std::string serial{};  // the device's unique string; often empty
  std::string phys{};    // where it is plugged in, "usb-0000:00:14.0-2/input0"; may be empty
  // The kernel's name of the HID device, "0003:046D:C215.0005": its last field counts the
  // devices that appeared since boot.
  std::string kernel_name{};
  std::vector<uint8_t> descriptor{};
};

struct HidrawDevice {
  std::string path;
  std::shared_ptr<const HidReportDescriptor> descriptor;
};

// Bus, vendor and product, then a key of the serial (with the interface number from the
// physical path, so the interfaces of one device stay apart) or else of the physical path.
// Only a device that gives neither falls back to the kernel's name.
std::string HidrawInstancePart(const HidrawNodeInfo& info);

// The device, or why it is refused (a report descriptor beyond what a real device has).
base::Result<HidrawDevice> DescribeHidrawNode(const HidrawNodeInfo& info);

}  // namespace ombrel::platform
