// The machine identity that enters every private cache file's key, so a sealed file opens
// only on the machine that wrote it.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "platform/machine_id.h"

namespace ombrel::resolver {

class DeviceIDProvider {
 public:
  virtual ~DeviceIDProvider() = default;
  virtual base::Result<std::string> MachineID() = 0;
};

// The label the machine ID is hashed with; it must never change, or every file is lost.
inline constexpr std::string_view kMachineIDLabel = "ombrel-cache";

// The system's machine ID hashed with kMachineIDLabel; never fails: without a machine ID it
// gives fallbackMachineID().
class OSDeviceIDProvider final : public DeviceIDProvider {
 public:
  // source: the raw machine ID; the system's when empty (tests give their own).
  explicit OSDeviceIDProvider(platform::MachineIDSource source = {});
  base::Result<std::string> MachineID() override;

 private:
  platform::MachineIDSource source_;
};

// SHA-256 (hexadecimal) of the host name followed by firstNonLoopbackMAC().
std::string fallbackMachineID();
// The hardware address of the first interface that is not a loopback and has one, as
// "aa:bb:cc:dd:ee:ff"; "" when there is none.
std::string firstNonLoopbackMAC();

}  // namespace ombrel::resolver
