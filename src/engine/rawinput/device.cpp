#include "engine/rawinput/device.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/winpath.h"

namespace ombrel::rawinput {
namespace {

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Unsigned decimal digits only, fitting 32 bits.
bool IsUint32(std::string_view s) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && s.front() != '-' && ec == std::errc() && end == s.data() + s.size();
}

std::string normaliseRawInputDevicePath(std::string_view text) {
  std::string s(base::TrimUnicodeSpace(text));
  if (s.size() >= 4 && s.starts_with("\\\\?\\")) s.erase(0, 4);
  if (s.size() >= 4 && s.starts_with("\\??\\")) s.erase(0, 4);
  return base::ToLowerASCII(s);
}

}  // namespace

std::string DeviceBindingName(const Device* device) {
  if (!device) return "";
  std::string path(base::TrimUnicodeSpace(device->Path));
  return path.empty() ? std::string(base::TrimUnicodeSpace(device->Name)) : path;
}

std::string FormatDeviceButtonBinding(std::string_view name, int64_t button) {
  return fmt::format("{}:{}", name, button);
}

std::string FormatDeviceButtonBindingForDevice(const Device* device, int64_t button) {
  return FormatDeviceButtonBinding(DeviceBindingName(device), button);
}

DeviceButtonBinding ParseDeviceButtonBinding(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return {};
  std::string device(base::TrimUnicodeSpace(text.substr(0, colon)));
  std::string number(base::TrimUnicodeSpace(text.substr(colon + 1)));
  std::string_view digits = number;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  int64_t button = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), button);
  if (device.empty() || digits.empty() || (number.starts_with('+') && digits.starts_with('-')) ||
      ec != std::errc() || end != digits.data() + digits.size() || button < 1)
    return {};
  return DeviceButtonBinding{std::move(device), button, true};
}

bool IsCompactLegacyJoystickBinding(std::string_view text) {
  DeviceButtonBinding b = ParseDeviceButtonBinding(text);
  if (!b.OK) return false;
  std::string device = base::ToLowerASCII(std::string(base::TrimUnicodeSpace(b.Device)));
  std::vector<std::string_view> parts = Split(device, ':');
  if (parts.size() != 2) return false;
  std::string collection(base::TrimUnicodeSpace(parts[1]));
  return IsUint32(std::string(base::TrimUnicodeSpace(parts[0]))) && collection.size() > 2 &&
         collection.starts_with("col") && IsUint32(std::string_view(collection).substr(3));
}

std::string extractInstanceID(std::string_view path) {
  std::vector<std::string_view> parts = Split(path, '#');
  std::string collection;
  if (parts.size() >= 2) {
    for (std::string_view seg : Split(parts[1], '&')) {
      if (base::ToLowerASCII(seg).starts_with("col")) {
        collection = std::string(seg);
        break;
      }
    }
  }
  std::string instance;
  if (parts.size() >= 3) {
    for (std::string_view piece : Split(parts[2], '&')) {
      std::string p(base::TrimUnicodeSpace(piece));
      if (p.empty()) continue;
      if (!instance.empty()) instance += '/';
      instance += p;
    }
  }
  if (!collection.empty() && !instance.empty()) return collection + "/" + instance;
  return collection.empty() ? instance : collection;
}

bool rawInputInstanceIDIsSpecific(std::string_view id) {
  return std::string(base::TrimUnicodeSpace(id)).find('/') != std::string::npos;
}

std::string rawInputLegacyDeviceName(std::string_view name) {
  std::string trimmed(base::TrimUnicodeSpace(name));
  size_t open = trimmed.rfind('[');
  size_t close = trimmed.rfind(']');
  if (open == std::string::npos || close == std::string::npos || open >= close) return trimmed;
  std::string_view inside = std::string_view(trimmed).substr(open + 1, close - open - 1);
  size_t slash = inside.find('/');
  if (slash == std::string_view::npos || slash == 0) return trimmed;
  return trimmed.substr(0, open + 1) + std::string(inside.substr(0, slash)) + trimmed.substr(close);
}

bool rawInputBindingEqual(std::string_view field, std::string_view text) {
  std::string a(base::TrimUnicodeSpace(field));
  std::string b(base::TrimUnicodeSpace(text));
  if (a.empty() || b.empty()) return false;
  if (base::winpath::EqualFold(a, b)) return true;
  std::string na = normaliseRawInputDevicePath(a);
  std::string nb = normaliseRawInputDevicePath(b);
  return !na.empty() && na == nb;
}

bool rawInputDeviceMatchesBinding(const Device* device, std::string_view text) {
  if (!device) return false;
  std::string wanted(base::TrimUnicodeSpace(text));
  if (wanted.empty()) return false;
  if (rawInputBindingEqual(device->Name, wanted) || rawInputBindingEqual(device->Path, wanted) ||
      rawInputBindingEqual(rawInputLegacyDeviceName(device->Name), wanted))
    return true;
  // rawInputDeviceInstanceMatchesBinding
  std::string text_id = extractInstanceID(wanted);
  if (!rawInputInstanceIDIsSpecific(text_id)) return false;
  std::string own_id = extractInstanceID(device->Path);
  if (rawInputInstanceIDIsSpecific(own_id) && base::winpath::EqualFold(own_id, text_id)) return true;
  std::string name = base::ToLowerASCII(std::string(base::TrimUnicodeSpace(device->Name)));
  return !name.empty() && name.find(base::ToLowerASCII(text_id)) != std::string::npos;
}

std::string DeviceSortKey(std::string_view name, std::string_view path) {
  return base::ToLowerASCII(std::string(base::TrimUnicodeSpace(name))) + '\0' +
         base::ToLowerASCII(std::string(base::TrimUnicodeSpace(path)));
}

}  // namespace ombrel::rawinput
