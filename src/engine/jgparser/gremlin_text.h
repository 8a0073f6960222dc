// Text helpers shared by the Joystick Gremlin profile reader and the profile rewriter: decimal
// integers as the profiles write them, and the profile and log-line patterns.
#pragma once

#include "base/text/decimal.h"
#include "base/text/regex.h"

namespace ombrel::jgparser {

using base::ParseInt;
using base::Regex;

}  // namespace ombrel::jgparser
