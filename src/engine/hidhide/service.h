// The HidHide device-filter driver, driven only through its command-line tool: whether it is
// installed, the devices it lists, hiding (cloaking) and unhiding device instance paths,
// registering the application, and keeping the hidden set equal to chosen vJoy devices.
// Each object keeps its own list of the paths it hid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/interfaces/actuation.h"
#include "platform/input/hid_device_interfaces.h"
#include "platform/registry/registry.h"

namespace ombrel::hidhide {

// The key HidHide's installer writes under HKEY_LOCAL_MACHINE; its default value is the
// installation folder.
inline constexpr std::string_view kInstallKey =
    "SOFTWARE\\Nefarius Software Solutions e.U.\\Nefarius Software Solutions e.U. HidHide\\Path";

// The tool's path in the installer's form (the folder, then "\x64\HidHideCLI.exe"); "" when
// HidHide is not installed.
std::string findCLI(platform::Registry& registry);
std::string findCLI();  // the system registry

struct ServiceOptions {
  // Null: this machine's HID devices.
  std::shared_ptr<platform::HidDeviceInterfaces> devices;
  // Null: the running program's path.
  std::function<base::Result<std::filesystem::path>()> executable_path;
};

class Service final : public engine::HidHideService, public engine::VJoyDeviceCloaker {
 public:
  explicit Service(std::string cli_path, ServiceOptions options = {});

  // The tool path is set and a file exists there.
  bool Available() override;
  base::Error Cloak(const std::string& instance_path) override;
  base::Result<std::vector<engine::HidHideDevice>> ListDevices() override;
  base::Error Uncloak(const std::string& instance_path) override;
  // Unhides what this object hid, ignoring failures; always succeeds.
  base::Error UncloakAll() override;
  base::Error WhitelistApp(const std::string& executable_path) override;

  // Hides exactly the HID collections of these vJoy devices (IDs below 1 skipped) and unhides
  // everything else this object hid.
  base::Error SetCloakedVJoyDevices(const std::vector<int64_t>& vjoy_ids) override;
  // The instance ID of vJoy device n: "vJoy device %d not found" when none.
  base::Result<std::string> GetVJoyInstancePath(int64_t n);

 private:
  base::Result<std::string> run(const std::vector<std::string>& args, bool capture_stdout);
  base::Error ensureWhitelisted();
  base::Error CloakLocked(const std::string& instance_path);

  const std::string cli_path_;
  std::shared_ptr<platform::HidDeviceInterfaces> devices_;
  std::function<base::Result<std::filesystem::path>()> executable_path_;

  std::mutex mu_;
  std::vector<std::string> cloaked_;  // in order; a path hidden twice is listed twice
  bool whitelisted_ = false;
};

// Lines at LF, a CR before the LF dropped; text after the last LF is a line when not empty.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace ombrel::hidhide
