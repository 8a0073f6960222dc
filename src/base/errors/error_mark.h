// Kinds for errors of any text: an error marked with a sentinel reads as before and is also
// that sentinel for base::Is, so callers tell kinds apart by identity, never by message text.
#pragma once

#include "base/errors/error.h"

namespace ombrel::base {

// An error that reads as `cause` and is also `mark` for Is. No error stays no error.
Error Mark(Error cause, const Error& mark);

}  // namespace ombrel::base
