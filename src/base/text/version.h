// The build's version text.
#pragma once

#include <string_view>

namespace ombrel::base {

// The version of this build ("0.46.25"); set by the build.
std::string_view VersionText();
// The version to send where one must be sent: the version text, or "0.0.0-dev" when it is empty.
std::string_view VersionForWire(std::string_view text);
inline std::string_view VersionForWire() { return VersionForWire(VersionText()); }

}  // namespace ombrel::base
