// Trimming as the engine's rules understand it: Unicode white space at either end.
#pragma once

#include "base/unicode.h"

namespace ombrel::engine {

using base::TrimSpace;

}  // namespace ombrel::engine
