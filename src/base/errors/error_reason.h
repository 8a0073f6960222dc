// A reason an error carries for the window: a short name ("speech-model-missing") that the page
// turns into the player's words, whatever the error's own text, which stays for the log.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// cause, also carrying reason (lower-case words joined by "-"). No error stays no error.
Error WithReason(Error cause, std::string_view reason);
// The reason err or any error it wraps carries (the outermost one), or "" when none.
std::string ReasonOf(const Error& err);

}  // namespace ombrel::base
