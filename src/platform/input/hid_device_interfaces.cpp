#include "platform/input/hid_device_interfaces.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "base/files/read_file.h"
#include "base/text/trim.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

// An attribute's text; nullopt when it cannot be read. Attributes of sysfs claim a size of 0, so
// the bound is kept by the read itself; anything but a regular file in the attribute's place (a
// FIFO in a copied tree) is refused before it can block.
std::optional<std::string> ReadAttribute(const fs::path& p) {
  auto text = base::ReadUserFile(p, kSysfsAttributeLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The first line of an attribute's text.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

std::optional<unsigned> ParseHex(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view line = FirstLine(*text);
  size_t i = 0;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (line.substr(i, 2) == "0x" || line.substr(i, 2) == "0X") i += 2;
  uint32_t value = 0;
  const char* const first = line.data() + i;
  const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value, 16);
  if (ec != std::errc() || end == first) return std::nullopt;
  return value;
}

// The trailing decimal number of a name, 0 when none.
unsigned TrailingNumber(std::string_view name) {
  name = base::TrimASCIISpace(name);
  const size_t end = name.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
  if (start == end || end - start > 4) return 0;
  unsigned n = 0;
  for (size_t i = start; i < end; ++i) n = n * 10 + static_cast<unsigned>(name[i] - '0');
  return n;
}

class SysfsInputDevices final : public HidDeviceInterfaces {
 public:
  explicit SysfsInputDevices(fs::path root) : root_(std::move(root)) {}

  base::Result<std::vector<HidDeviceInterface>> List() override {
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return base::Fail(base::Error::New("list input devices: " + ec.message()));
    std::vector<HidDeviceInterface> out;
    for (const fs::directory_entry& e : it) {
      const std::string sysname = e.path().filename();
      if (!sysname.starts_with("input")) continue;
      SysfsInputAttributes attributes{ReadAttribute(e.path() / "id" / "vendor"),
                                      ReadAttribute(e.path() / "id" / "product"),
                                      ReadAttribute(e.path() / "name")};
      out.push_back(HidDeviceInterface{HidInstanceIDFromSysfs(sysname, attributes)});
    }
    return out;
  }

 private:
  fs::path root_;
};

}  // namespace

std::optional<std::string> HidInstanceIDFromSysfs(std::string_view sysname,
                                                  const SysfsInputAttributes& attributes) {
  const std::optional<unsigned> vendor = ParseHex(attributes.vendor);
  const std::optional<unsigned> product = ParseHex(attributes.product);
  if (!vendor || !product) return std::nullopt;
  std::string collection;
  if (*vendor == 0x1234 && *product == 0xBEAD && attributes.name) {
    const std::string_view name = FirstLine(*attributes.name);
    if (unsigned n = TrailingNumber(name); n > 0 && name.find("vJoy Device") != std::string::npos)
      collection = fmt::format("&COL{:02X}", n);
  }
  return fmt::format("HID\\VID_{:04X}&PID_{:04X}{}\\{}", *vendor, *product, collection, sysname);
}

std::shared_ptr<HidDeviceInterfaces> SysfsHidDeviceInterfaces(fs::path class_input) {
  return std::make_shared<SysfsInputDevices>(std::move(class_input));
}

std::shared_ptr<HidDeviceInterfaces> SystemHidDeviceInterfaces() {
  static const std::shared_ptr<HidDeviceInterfaces> devices =
      SysfsHidDeviceInterfaces("/sys/class/input");
  return devices;
}

}  // namespace ombrel::platform
