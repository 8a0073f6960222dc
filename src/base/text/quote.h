// Text forms shared with the log and with messages that must match the established format
// byte for byte: double-quoted strings with escapes, and durations such as "1m30s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ombrel::base {

// A double-quoted, escaped copy of s. Printable characters stay as UTF-8; \a \b \f \n \r \t \v
// \\ \" are escaped by name; other control bytes and bytes of invalid UTF-8 as \x7f; other
// non-printable characters as \u00ad or \U000e0001.
std::string Quote(std::string_view s);

// "0s", "150ms", "1.5µs", "2h3m4.5s": the largest units first, fraction without trailing
// zeros, "-" for negative durations.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace ombrel::base
