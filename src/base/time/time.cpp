#include "base/time/time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace ombrel::base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Proleptic Gregorian calendar over any year (H. Hinnant's civil-day algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string Format(const Time& t, bool with_fraction) {
  const int offset = t.OffsetMinutes().value_or(0);
  const int64_t local = t.UnixSeconds() + int64_t{offset} * 60;
  int64_t days = local / kSecondsPerDay;
  int64_t rem = local % kSecondsPerDay;
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  const Civil c = CivilFromDays(days);
  std::string out;
  int64_t year = c.year;
  if (year < 0) {
    out += '-';
    year = -year;
  }
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, c.month,
                 c.day, rem / 3600, rem / 60 % 60, rem % 60);
  if (with_fraction && t.Nanosecond() != 0) {
    std::string digits = fmt::format("{:09}", t.Nanosecond());
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    const int abs = offset < 0 ? -offset : offset;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 60,
                   abs % 60);
  }
  return out;
}

// Quoting of the inputs in parse errors, as the records' original reader wrote them: bytes
// outside printable ASCII as \xNN.
std::string QuoteForParseError(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits; exactly two when fixed.
bool TakeNumber(std::string_view& s, bool fixed, int& out) {
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

bool TakeLiteral(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Walks the layout "2006-01-02T15:04:05Z07:00" one element at a time, reporting the first
// element that does not match with the rest of the input.
class Rfc3339Parser {
 public:
  explicit Rfc3339Parser(std::string_view input) : input_(input), rest_(input) {}

  Result<Time> Parse() {
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t nsec = 0;
    std::optional<int> offset;

    if (rest_.size() < 4) return Fail(CannotParse(rest_, "2006"));
    for (size_t i = 0; i < 4; ++i) {
      if (!IsDigit(rest_, i)) return Fail(CannotParse(rest_, "2006"));
      year = year * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(4);
    if (!TakeLiteral(rest_, '-')) return Fail(CannotParse(rest_, "-"));
    std::string_view hold = rest_;
    if (!TakeNumber(rest_, true, month)) return Fail(CannotParse(hold, "01"));
    if (month < 1 || month > 12) return Fail(Message(": month out of range"));
    if (!TakeLiteral(rest_, '-')) return Fail(CannotParse(rest_, "-"));
    hold = rest_;
    if (!TakeNumber(rest_, true, day)) return Fail(CannotParse(hold, "02"));
    if (!TakeLiteral(rest_, 'T')) return Fail(CannotParse(rest_, "T"));
    hold = rest_;
    if (!TakeNumber(rest_, false, hour)) return Fail(CannotParse(hold, "15"));
    if (hour >= 24) return Fail(Message(": hour out of range"));
    if (!TakeLiteral(rest_, ':')) return Fail(CannotParse(rest_, ":"));
    hold = rest_;
    if (!TakeNumber(rest_, true, minute)) return Fail(CannotParse(hold, "04"));
    if (minute >= 60) return Fail(Message(": minute out of range"));
    if (!TakeLiteral(rest_, ':')) return Fail(CannotParse(rest_, ":"));
    hold = rest_;
    if (!TakeNumber(rest_, true, second)) return Fail(CannotParse(hold, "05"));
    if (second >= 60) return Fail(Message(": second out of range"));
    if (rest_.size() >= 2 && (rest_[0] == '.' || rest_[0] == ',') && IsDigit(rest_, 1)) {
      size_t n = 2;
      while (IsDigit(rest_, n)) ++n;
      const size_t used = n > 10 ? 10 : n;  // nanoseconds: nine digits at most
      for (size_t i = 1; i < used; ++i) nsec = nsec * 10 + (rest_[i] - '0');
      for (size_t i = used; i < 10; ++i) nsec *= 10;
      rest_.remove_prefix(n);
    }

    hold = rest_;
    if (!TakeLiteral(rest_, 'Z')) {
      if (rest_.size() < 6 || rest_[3] != ':') return Fail(CannotParse(hold, "Z07:00"));
      const char sign = rest_[0];
      std::string_view hh = rest_.substr(1, 2), mm = rest_.substr(4, 2);
      rest_.remove_prefix(6);
      int oh = 0, om = 0;
      const bool digits = TakeNumber(hh, true, oh) && TakeNumber(mm, true, om);
      // Offsets of 24 hours or 60 minutes are accepted, as some writers produce them, but not
      // both at once: 25 hours would be written back as an hour no reader accepts.
      if (oh > 24 || (oh == 24 && om == 60)) return Fail(Message(": time zone offset hour out of range"));
      if (om > 60) return Fail(Message(": time zone offset minute out of range"));
      if (!digits || (sign != '+' && sign != '-')) return Fail(CannotParse(hold, "Z07:00"));
      offset = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    }
    if (!rest_.empty()) {
      return Fail(Message(": extra text: " + QuoteForParseError(rest_)));
    }
    if (day < 1 || day > DaysIn(month, year)) return Fail(Message(": day out of range"));

    const int64_t local = DaysFromCivil(year, static_cast<unsigned>(month),
                                        static_cast<unsigned>(day)) *
                              kSecondsPerDay +
                          hour * 3600 + minute * 60 + second;
    return Time::FromUnix(local - int64_t{offset.value_or(0)} * 60, nsec).WithOffset(offset);
  }

 private:
  Error CannotParse(std::string_view rest, std::string_view element) const {
    return Error::Format("parsing time {} as {}: cannot parse {} as {}",
                         QuoteForParseError(input_), QuoteForParseError(kLayout),
                         QuoteForParseError(rest), QuoteForParseError(element));
  }
  Error Message(std::string_view text) const {
    return Error::Format("parsing time {}{}", QuoteForParseError(input_), text);
  }

  static constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  std::string_view input_;
  std::string_view rest_;
};

}  // namespace

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  Time t;
  t.sec_ = sec + nsec / kNanosPerSecond;
  nsec %= kNanosPerSecond;
  if (nsec < 0) {
    nsec += kNanosPerSecond;
    --t.sec_;
  }
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  return FromUnix(0, std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch())
                         .count());
}

std::chrono::system_clock::time_point Time::ToTimePoint() const {
  using Clock = std::chrono::system_clock;
  using std::chrono::duration_cast;
  constexpr int64_t kMax = duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  constexpr int64_t kMin = duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  if (sec_ >= kMax) return Clock::time_point::max();
  if (sec_ <= kMin) return Clock::time_point::min();
  return Clock::time_point(duration_cast<Clock::duration>(std::chrono::seconds(sec_)) +
                           duration_cast<Clock::duration>(std::chrono::nanoseconds(nsec_)));
}

Time Time::WithOffset(std::optional<int> minutes) const {
  Time t = *this;
  t.offset_minutes_ = minutes;
  return t;
}

Time Time::Local() const {
  const auto secs = static_cast<std::time_t>(sec_);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return *this;
  return WithOffset(static_cast<int>(tm.tm_gmtoff / 60));
}

Time Time::Add(std::chrono::nanoseconds d) const {
  Time t = FromUnix(sec_ + d.count() / kNanosPerSecond, nsec_ + d.count() % kNanosPerSecond);
  t.offset_minutes_ = offset_minutes_;
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  // Saturates: the zero time and today are further apart than nanoseconds can count.
  const __int128 d = static_cast<__int128>(sec_ - other.sec_) * kNanosPerSecond +
                     (nsec_ - other.nsec_);
  constexpr auto kMax = std::numeric_limits<int64_t>::max();
  constexpr auto kMin = std::numeric_limits<int64_t>::min();
  if (d > kMax) return std::chrono::nanoseconds(kMax);
  if (d < kMin) return std::chrono::nanoseconds(kMin);
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

std::string FormatRFC3339(const Time& t) { return Format(t, false); }

std::string FormatRFC3339Nano(const Time& t) { return Format(t, true); }

Result<Time> ParseRFC3339(std::string_view text) { return Rfc3339Parser(text).Parse(); }

}  // namespace ombrel::base
