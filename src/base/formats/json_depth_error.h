// The error of every JSON reader held to a nesting bound: "JSON nesting deeper than 512 levels".
#pragma once

#include <cstddef>

#include "base/errors/error.h"

namespace ombrel::base {

Error JsonNestingTooDeep(size_t limit);

}  // namespace ombrel::base
