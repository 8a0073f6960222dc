// The settings page's controller section: whether the virtual-joystick and device-hiding
// drivers are usable, the devices that can be hidden, hiding and unhiding one, and reading a
// joystick-remapper profile for display.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/interfaces/actuation.h"
#include "engine/records/hardware_records.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::app {

class HardwareService {
 public:
  // vjoy may be null (the driver was missing at start-up).
  HardwareService(std::shared_ptr<engine::HidHideService> hidhide,
                  std::shared_ptr<engine::VJoyController> vjoy,
                  std::shared_ptr<engine::JGParser> jgParser);

  // {"vjoyAvailable": bool, "hidhideAvailable": bool}, evaluated at each call.
  std::pair<bool, bool> GetHardwareStatus();
  base::Result<std::vector<engine::HidHideDevice>> ListHidHideDevices();
  base::Error CloakDevice(const std::string& instancePath);
  base::Error UncloakDevice(const std::string& instancePath);
  base::Result<engine::JGProfile> ImportJoystickGremlinProfile(const std::string& path);

 private:
  std::shared_ptr<engine::HidHideService> hidhide;
  std::shared_ptr<engine::VJoyController> vjoy;
  std::shared_ptr<engine::JGParser> jgParser;
};

// With this machine's drivers: the installed HidHide tool, the vJoy controller when it loads.
std::unique_ptr<HardwareService> NewHardwareService();

void BindHardwareService(platform::BridgeTable& table, HardwareService& service);

}  // namespace ombrel::app
