#include "platform/machine_id.h"

#include "base/text/ascii.h"
#include "base/text/encoding.h"
#include "base/crypto/hmac.h"
#include "base/files/read_file.h"

namespace ombrel::platform {
namespace {

}  // namespace

base::Result<std::string> ReadMachineIDFile(const std::filesystem::path& path) {
  auto text = base::ReadUserFile(path, kMachineIDFileLimit);
  if (!text) return base::Fail(base::Wrapf(text.error(), "read machine ID {}", path.string()));
  return text;
}

base::Result<std::string> SystemMachineID() {
  auto id = ReadMachineIDFile("/etc/machine-id");
  if (id && !id->empty()) return id;
  auto dbus = ReadMachineIDFile("/var/lib/dbus/machine-id");
  if (dbus) return dbus;
  return id;
}

base::Result<std::string> AppSpecificMachineID(std::string_view label,
                                               const MachineIDSource& source) {
  if (label.empty()) return base::Fail(base::Error::New("machine ID label required"));
  if (!source) return base::Fail(base::Error::New("machine ID source required"));
  std::string raw = TRY_WRAP(source(), "machine ID");
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r' || raw.back() == ' ')) {
    raw.pop_back();
  }
  if (raw.size() != 32) return base::Fail(base::Error::New("machine ID: not 32 hexadecimal digits"));
  for (char c : raw) {
    if (!base::IsHexDigitASCII(c)) return base::Fail(base::Error::New("machine ID: not 32 hexadecimal digits"));
  }
  std::string key = TRY_WRAP(base::HexDecode(raw), "machine ID");
  base::Sha256Digest mac = base::HmacSha256(key, label);
  // The version-4 UUID marks of systemd's application-specific IDs.
  mac[6] = uint8_t((mac[6] & 0x0F) | 0x40);
  mac[8] = uint8_t((mac[8] & 0x3F) | 0x80);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), 16));
}

}  // namespace ombrel::platform
