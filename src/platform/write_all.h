// Writing a whole buffer to a descriptor; the one loop lives in base (base/files/write_all.h), which
// the atomic writer below this layer uses too.
#pragma once

#include "base/files/write_all.h"

namespace ombrel::platform {

using base::WriteAll;

}  // namespace ombrel::platform
