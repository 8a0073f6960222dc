// The HID device interfaces of this machine as the device-setup API lists them: every HID
// device, present or not, by its device instance ID ("HID\VID_1234&PID_BEAD&COL01\...").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

struct HidDeviceInterface {
  // nullopt when the instance ID could not be read.
  std::optional<std::string> InstanceID;
};

class HidDeviceInterfaces {
 public:
  virtual ~HidDeviceInterfaces() = default;
  // An error when the list itself cannot be had.
  virtual base::Result<std::vector<HidDeviceInterface>> List() = 0;
};

// This machine's input devices from /sys/class/input, each named in the instance-ID form
// "HID\VID_%04X&PID_%04X\<sysfs name>". The virtual joysticks of the vJoy stand-in (vendor
// 0x1234, product 0xBEAD, named "... vJoy Device N") are collections of one device, so their
// IDs carry "&COL%02X" of N, as the real driver's do.
std::shared_ptr<HidDeviceInterfaces> SystemHidDeviceInterfaces();
// The same over another folder laid out as /sys/class/input.
std::shared_ptr<HidDeviceInterfaces> SysfsHidDeviceInterfaces(std::filesystem::path class_input);

// The bound of one sysfs attribute read: a page, as the kernel gives at most.
inline constexpr uint64_t kSysfsAttributeLimit = 4096;

// The texts of one input device's sysfs attributes (id/vendor, id/product, name), each nullopt
// when its file could not be read.
struct SysfsInputAttributes {
  std::optional<std::string> vendor, product, name;
};
// The instance ID of the device sysname ("input7") has, as above; nullopt when its vendor or
// product is missing or not hexadecimal.
std::optional<std::string> HidInstanceIDFromSysfs(std::string_view sysname,
                                                  const SysfsInputAttributes& attributes);

}  // namespace ombrel::platform
