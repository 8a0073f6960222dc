// Trimming of Unicode white space, as every comparison of IDs and command texts does it.
#pragma once

#include "base/unicode.h"

namespace ombrel::commandtext {

using base::TrimLower;
using base::TrimSpace;

}  // namespace ombrel::commandtext
