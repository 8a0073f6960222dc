#include "base/text/version.h"

#ifndef OMBREL_VERSION
#define OMBREL_VERSION ""
#endif

namespace ombrel::base {

std::string_view VersionText() { return OMBREL_VERSION; }

std::string_view VersionForWire(std::string_view text) { return text.empty() ? "0.0.0-dev" : text; }

}  // namespace ombrel::base
