#include "platform/input/hid_device_interfaces.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<unsigned> ReadHex(const fs::path& p) {
  std::optional<std::string> text = ReadLine(p);
  if (!text) return std::nullopt;
  try {
    return static_cast<unsigned>(std::stoul(*text, nullptr, 16));
  } catch (...) {
    return std::nullopt;
  }
}

// The trailing decimal number of a name, 0 when none.
unsigned TrailingNumber(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(name[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  if (start == end || end - start > 4) return 0;
  return static_cast<unsigned>(std::stoul(name.substr(start, end - start)));
}

class SysfsInputDevices final : public HidDeviceInterfaces {
 public:
  base::Result<std::vector<HidDeviceInterface>> List() override {
    std::error_code ec;
    fs::directory_iterator it("/sys/class/input", ec);
    if (ec) return base::Fail(base::Error::New("list input devices: " + ec.message()));
    std::vector<HidDeviceInterface> out;
    for (const fs::directory_entry& e : it) {
      const std::string sysname = e.path().filename();
      if (!sysname.starts_with("input")) continue;
      std::optional<unsigned> vendor = ReadHex(e.path() / "id" / "vendor");
      std::optional<unsigned> product = ReadHex(e.path() / "id" / "product");
      if (!vendor || !product) {
        out.push_back(HidDeviceInterface{std::nullopt});
        continue;
      }
      std::string collection;
      if (*vendor == 0x1234 && *product == 0xBEAD) {
        std::string name = ReadLine(e.path() / "name").value_or("");
        if (unsigned n = TrailingNumber(name); n > 0 && name.find("vJoy Device") != std::string::npos)
          collection = fmt::format("&COL{:02X}", n);
      }
      out.push_back(HidDeviceInterface{
          fmt::format("HID\\VID_{:04X}&PID_{:04X}{}\\{}", *vendor, *product, collection, sysname)});
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<HidDeviceInterfaces> SystemHidDeviceInterfaces() {
  static const std::shared_ptr<HidDeviceInterfaces> devices = std::make_shared<SysfsInputDevices>();
  return devices;
}

}  // namespace ombrel::platform
