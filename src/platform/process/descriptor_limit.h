// The process's limit on open descriptors. The soft limit many sessions start with (1024) is
// a few idle connections' worth for the bridge, which any local user can open; the hard limit
// is what the system grants this user.
#pragma once

#include <cstdint>

#include "base/errors/error.h"

namespace ombrel::platform {

// Raises the soft limit to the hard one and returns the limit now in force.
base::Result<uint64_t> RaiseDescriptorLimit();

}  // namespace ombrel::platform
