// The system's time value: a UTC instant with nanosecond precision that can also be the zero
// time (year 1, January 1, 00:00:00 UTC, the value of a time that was never set), plus the
// UTC offset it was parsed or set with, so that a time read as "...+02:00" is written back
// the same way. Records store times as RFC 3339 text in this form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

class Time {
 public:
  // The zero time.
  constexpr Time() = default;

  // nsec may be outside [0, 1e9); it is carried into the seconds.
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);

  // system_clock cannot hold every Time (its range is about the years 1678 to 2262): a time
  // outside it, the zero time among them, saturates to time_point::min() or max().
  std::chrono::system_clock::time_point ToTimePoint() const;

  int64_t UnixSeconds() const { return sec_; }
  // 0 to 999999999.
  int32_t Nanosecond() const { return nsec_; }

  // The same instant as the zero time, whatever the offset.
  bool IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }

  // Minutes east of UTC that the time is shown in; none for UTC ("Z").
  std::optional<int> OffsetMinutes() const { return offset_minutes_; }
  Time UTC() const { return WithOffset(std::nullopt); }
  Time WithOffset(std::optional<int> minutes) const;
  // This instant shown in the process's local zone (TZ), at its offset for this instant.
  Time Local() const;

  Time Add(std::chrono::nanoseconds d) const;
  // this - other.
  std::chrono::nanoseconds Sub(const Time& other) const;

  // Instants are compared; the offset plays no part (as Go's Equal, Before and After).
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  // Seconds from 1970-01-01 to 0001-01-01, both UTC.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

 private:
  int64_t sec_ = kZeroUnixSeconds;
  int32_t nsec_ = 0;
  std::optional<int> offset_minutes_;
};

// "2006-01-02T15:04:05Z07:00": whole seconds, "Z" for UTC (and for a zero offset).
std::string FormatRFC3339(const Time& t);
// As FormatRFC3339 with the fraction of a second, trailing zeros dropped, none when zero.
std::string FormatRFC3339Nano(const Time& t);

// Reads RFC 3339 text by the rules the system's records were written with (Go's
// time.Parse with the RFC 3339 layout): a four-digit year, "T", an optional fraction of any
// length after "." or "," (digits past the ninth are dropped), "Z" or a numeric "+hh:mm" /
// "-hh:mm" offset. Errors quote the input: `parsing time "..." as "...": cannot parse ...`.
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace ombrel::base
