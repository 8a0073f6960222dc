// Errors from OpenSSL's thread-local error queue, for the crypto wrappers in base.
#pragma once

#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// "op: <first queued OpenSSL reason>" (or "op: failed" when the queue is empty); clears the queue
// so a later failure does not report this one.
Error OpenSslError(std::string_view op);

// For operations that fail only when the library is broken or memory is exhausted (hashing,
// MACs): reports and aborts rather than hand callers an error they cannot act on.
[[noreturn]] void OpenSslFatal(std::string_view op);

}  // namespace ombrel::base
