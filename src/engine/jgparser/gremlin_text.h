// Text helpers shared by the Joystick Gremlin profile reader and the profile rewriter: decimal
// integers as the profiles write them, and the profile and log-line patterns.
#pragma once

#include "base/decimal.h"
#include "base/regex.h"

namespace ombrel::jgparser {

using base::ParseInt;
using base::Regex;

}  // namespace ombrel::jgparser
