#include "platform/input/hidraw_node.h"

#include <string_view>

#include <fmt/format.h>

#include "base/text/ascii.h"

namespace ombrel::platform {
namespace {

constexpr std::string_view kHidInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// FNV-1a: short, stable and free of the characters that separate the parts of a path.
uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// "input0" of "usb-0000:00:14.0-2/input0".
std::string_view InterfaceOf(std::string_view phys) {
  const size_t slash = phys.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : phys.substr(slash + 1);
}

std::string KernelNamePart(std::string name) {
  for (char& c : name) {
    if (c == ':' || c == '.') c = '&';
    c = base::LowerASCII(c);
  }
  return name;
}

}  // namespace

std::string HidrawInstancePart(const HidrawNodeInfo& info) {
  std::string key;
  if (!info.serial.empty()) {
    key = "serial:" + info.serial + "/" + std::string(InterfaceOf(info.phys));
  } else if (!info.phys.empty()) {
    key = "phys:" + info.phys;
  } else {
    return KernelNamePart(info.kernel_name);
  }
  return fmt::format("{:04x}&{:04x}&{:04x}&{:08x}", info.bus, info.vendor, info.product,
                     Fnv1a(key));
}

base::Result<HidrawDevice> DescribeHidrawNode(const HidrawNodeInfo& info) {
  auto descriptor = std::make_shared<const HidReportDescriptor>(
      TRY_WRAP(HidReportDescriptor::Parse(info.descriptor), "read the report descriptor"));
  std::string collection;
  if (descriptor->ApplicationCollections() > 1) {
    collection = fmt::format("&Col{:02d}", descriptor->DescribedCollection());
  }
  return HidrawDevice{fmt::format("\\\\?\\HID#VID_{:04X}&PID_{:04X}{}#{}#{}", info.vendor,
                                  info.product, collection, HidrawInstancePart(info),
                                  kHidInterfaceClass),
                      std::move(descriptor)};
}

}  // namespace ombrel::platform
