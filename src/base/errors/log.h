// The process-wide log: one line per call on standard error, led by the local date and time
// ("2024/01/31 15:04:05 "). Out/Outf write plain lines on standard output, for the background
// failures reported there. Both are safe from any thread; each line is written whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ombrel::base {

class Clock;

// A newline is added unless the text ends with one; newlines inside stay in the same write.
void Log(std::string_view text);
template <typename... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  Log(fmt::format(f, std::forward<Args>(args)...));
}

void Out(std::string_view text);
template <typename... Args>
void Outf(fmt::format_string<Args...> f, Args&&... args) {
  Out(fmt::format(f, std::forward<Args>(args)...));
}

// The last log line without its date and time or final newline, for crash reports.
std::string LastLogLine();

// Told each whole log line (date and time included) after it was written, with the log's lock
// held: it must be quick and must not log. A null observer removes it; the previous is returned.
using LogObserver = std::function<void(std::string_view line)>;
LogObserver SetLogObserver(LogObserver observer);

// Test hooks. A sink receives each whole line, newline included, in place of the stream; it is
// called with the log's lock held (so lines arrive whole and in order) and must not log. A
// null sink restores the stream. Each returns the previous setting.
using LogSink = std::function<void(std::string_view)>;
LogSink SetLogSink(LogSink sink);
LogSink SetOutSink(LogSink sink);
// The clock whose wall time leads each line; null restores SystemClock(). It must outlive its
// use by the log.
Clock* SetLogClock(Clock* clock);

}  // namespace ombrel::base
