// The machine-bound identifier: the system's machine ID ("/etc/machine-id", fixed when the
// system is installed) hashed with an application label, the way systemd derives an
// application-specific ID, so the raw machine ID never leaves this layer and two applications
// get unrelated values. It does not change when hardware (a network adapter) is added.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::platform {

// The raw machine ID text (32 hexadecimal digits, maybe with a trailing line break).
using MachineIDSource = std::function<base::Result<std::string>()>;

// Reads "/etc/machine-id", else "/var/lib/dbus/machine-id".
base::Result<std::string> SystemMachineID();
// The largest machine-ID file read; the real one is 33 bytes.
inline constexpr uint64_t kMachineIDFileLimit = 4096;

// Reads one machine-ID file.
base::Result<std::string> ReadMachineIDFile(const std::filesystem::path& path);

// HMAC-SHA256 keyed with the 16 machine-ID bytes over the label, cut to 16 bytes and marked as
// a version-4 UUID, written as 32 lower-case hexadecimal digits. Fails when the source fails or
// gives something that is not 32 hexadecimal digits, or when the label is empty.
base::Result<std::string> AppSpecificMachineID(std::string_view label,
                                               const MachineIDSource& source = SystemMachineID);

}  // namespace ombrel::platform
