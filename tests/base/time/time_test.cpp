#include "base/time/time.h"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

using std::chrono::system_clock;

Time MustParse(std::string_view s) {
  auto t = ParseRFC3339(s);
  EXPECT_TRUE(t.has_value()) << s << ": " << t.error().Message();
  return t.value_or(Time());
}

TEST(TimeTest, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(MustParse("0001-01-01T00:00:00Z").IsZero());
  // The same instant shown elsewhere is still the zero time.
  EXPECT_TRUE(MustParse("0001-01-01T01:00:00+01:00").IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_FALSE(zero.Add(std::chrono::nanoseconds(1)).IsZero());
  // Outside what system_clock holds.
  EXPECT_EQ(zero.ToTimePoint(), system_clock::time_point::min());
}

TEST(TimeTest, FormatsKnownInstants) {
  struct Case {
    Time t;
    const char* seconds;
    const char* nano;
  };
  const Case cases[] = {
      {Time::FromUnix(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      {Time::FromUnix(1709618828, 123456789), "2024-03-05T06:07:08Z",
       "2024-03-05T06:07:08.123456789Z"},
      {Time::FromUnix(1709618828, 120000000), "2024-03-05T06:07:08Z",
       "2024-03-05T06:07:08.12Z"},
      {Time::FromUnix(1709618828, 1000), "2024-03-05T06:07:08Z", "2024-03-05T06:07:08.000001Z"},
      {Time::FromUnix(-1, 500000000), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z"},
      {Time::FromUnix(951782400), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {Time::FromUnix(253402300799, 999999999), "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59.999999999Z"},
      {Time::FromUnix(0).WithOffset(120), "1970-01-01T02:00:00+02:00",
       "1970-01-01T02:00:00+02:00"},
      {Time::FromUnix(0).WithOffset(-330), "1969-12-31T18:30:00-05:30",
       "1969-12-31T18:30:00-05:30"},
      {Time::FromUnix(0).WithOffset(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.seconds);
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
  }
}

TEST(TimeTest, ParsesAndKeepsTheOffset) {
  struct Case {
    const char* in;
    int64_t unix_sec;
    int32_t nsec;
    const char* nano;  // formatted back
  };
  const Case cases[] = {
      {"2006-01-02T15:04:05Z", 1136214245, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500000000, "2006-01-02T15:04:05.5Z"},
      {"2006-01-02T15:04:05.123456789Z", 1136214245, 123456789, "2006-01-02T15:04:05.123456789Z"},
      // Digits past the ninth are dropped, not rounded.
      {"2006-01-02T15:04:05.1234567899999Z", 1136214245, 123456789,
       "2006-01-02T15:04:05.123456789Z"},
      {"2006-01-02T15:04:05,25Z", 1136214245, 250000000, "2006-01-02T15:04:05.25Z"},
      {"2006-01-02T17:04:05.000+02:00", 1136214245, 0, "2006-01-02T17:04:05+02:00"},
      {"2006-01-02T09:34:05-05:30", 1136214245, 0, "2006-01-02T09:34:05-05:30"},
      {"2006-01-02T15:04:05-00:00", 1136214245, 0, "2006-01-02T15:04:05Z"},
      {"2006-01-02T5:04:05Z", 1136178245, 0, "2006-01-02T05:04:05Z"},
      {"2006-01-03T15:04:05+24:00", 1136214245, 0, "2006-01-03T15:04:05+24:00"},
      {"2024-02-29T00:00:00Z", 1709164800, 0, "2024-02-29T00:00:00Z"},
      {"0000-03-01T00:00:00Z", -62162035200, 0, "0000-03-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999,
       "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    const Time t = MustParse(c.in);
    EXPECT_EQ(t.UnixSeconds(), c.unix_sec) << c.in;
    EXPECT_EQ(t.Nanosecond(), c.nsec) << c.in;
    EXPECT_EQ(FormatRFC3339Nano(t), c.nano) << c.in;
  }
}

TEST(TimeTest, RefusesWithQuotedInput) {
  const std::string layout = R"( as "2006-01-02T15:04:05Z07:00": )";
  struct Case {
    const char* in;
    std::string message;
  };
  const Case cases[] = {
      {"", R"(parsing time "")" + layout + R"(cannot parse "" as "2006")"},
      {"2006-01-02", R"(parsing time "2006-01-02")" + layout + R"(cannot parse "" as "T")"},
      {"2006-01-02t15:04:05Z",
       R"(parsing time "2006-01-02t15:04:05Z")" + layout + R"(cannot parse "t15:04:05Z" as "T")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z")" + layout + R"(cannot parse " 15:04:05Z" as "T")"},
      {"06-01-02T15:04:05Z",
       R"(parsing time "06-01-02T15:04:05Z")" + layout + R"(cannot parse "06-01-02T15:04:05Z" as "2006")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z")" + layout + R"(cannot parse "1-02T15:04:05Z" as "01")"},
      {"2006-01-02T15:04:05z",
       R"(parsing time "2006-01-02T15:04:05z")" + layout + R"(cannot parse "z" as "Z07:00")"},
      {"2006-01-02T15:04:05", R"(parsing time "2006-01-02T15:04:05")" + layout + R"(cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05+0200",
       R"(parsing time "2006-01-02T15:04:05+0200")" + layout + R"(cannot parse "+0200" as "Z07:00")"},
      {"2006-01-02T15:04:05.Z",
       R"(parsing time "2006-01-02T15:04:05.Z")" + layout + R"(cannot parse ".Z" as "Z07:00")"},
      {"2006-01-02T15:04:05Zjunk", R"(parsing time "2006-01-02T15:04:05Zjunk": extra text: "junk")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2023-02-29T15:04:05Z", R"(parsing time "2023-02-29T15:04:05Z": day out of range)"},
      {"2006-01-00T15:04:05Z", R"(parsing time "2006-01-00T15:04:05Z": day out of range)"},
      {"2006-01-02T24:04:05Z", R"(parsing time "2006-01-02T24:04:05Z": hour out of range)"},
      {"2006-01-02T15:60:05Z", R"(parsing time "2006-01-02T15:60:05Z": minute out of range)"},
      {"2006-01-02T15:04:60Z", R"(parsing time "2006-01-02T15:04:60Z": second out of range)"},
      {"2006-01-02T15:04:05+25:00",
       R"(parsing time "2006-01-02T15:04:05+25:00": time zone offset hour out of range)"},
      {"2006-01-03T15:04:05+24:60",
       R"(parsing time "2006-01-03T15:04:05+24:60": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05\xC3\xA9",
       R"(parsing time "2006-01-02T15:04:05\xc3\xa9")" + layout + R"(cannot parse "\xc3\xa9" as "Z07:00")"},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().Message(), c.message);
  }
}

TEST(TimeTest, CalendarMatchesChronoOverAllYears) {
  // Every 37th day (plus an odd second) from year 0 to 9999: the date agrees with
  // std::chrono's civil calendar and the text reads back as the same instant.
  const int64_t first = -62167219200;  // 0000-01-01
  const int64_t last = 253402300799;   // 9999-12-31T23:59:59
  for (int64_t s = first; s <= last; s += 37 * 86400 + 1) {
    const Time t = Time::FromUnix(s, 7);
    const std::string text = FormatRFC3339Nano(t);
    const std::chrono::year_month_day ymd{
        std::chrono::sys_days{std::chrono::days{(s - (s % 86400 + 86400) % 86400) / 86400}}};
    const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                         static_cast<unsigned>(ymd.month()),
                                         static_cast<unsigned>(ymd.day()));
    ASSERT_EQ(text.substr(0, 10), date) << s;
    ASSERT_EQ(MustParse(text), t) << text;
  }
  EXPECT_EQ(FormatRFC3339(Time::FromUnix(first)), "0000-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(Time::FromUnix(first - 1)), "-0001-12-31T23:59:59Z");
}

TEST(TimeTest, TimePointConversionAndComparison) {
  const auto now = system_clock::now();
  EXPECT_EQ(Time::FromTimePoint(now).ToTimePoint(), now);
  const auto before_epoch = system_clock::time_point(std::chrono::nanoseconds(-1500000001));
  const Time t = Time::FromTimePoint(before_epoch);
  EXPECT_EQ(t.UnixSeconds(), -2);
  EXPECT_EQ(t.Nanosecond(), 499999999);
  EXPECT_EQ(t.ToTimePoint(), before_epoch);

  // Same instant in two offsets: equal; the offset is kept only for display.
  const Time utc = MustParse("2006-01-02T15:04:05Z");
  const Time plus2 = MustParse("2006-01-02T17:04:05+02:00");
  EXPECT_EQ(utc, plus2);
  EXPECT_EQ(plus2.OffsetMinutes(), 120);
  EXPECT_EQ(utc.OffsetMinutes(), std::nullopt);
  EXPECT_EQ(FormatRFC3339(plus2.UTC()), "2006-01-02T15:04:05Z");
  EXPECT_LT(utc, MustParse("2006-01-02T15:04:05.000000001Z"));
  EXPECT_GT(utc, Time());

  EXPECT_EQ(utc.Add(std::chrono::milliseconds(-1500)).Sub(utc), std::chrono::milliseconds(-1500));
  EXPECT_EQ(FormatRFC3339Nano(plus2.Add(std::chrono::hours(10))), "2006-01-03T03:04:05+02:00");
  // The zero time and now are further apart than nanoseconds count: saturated.
  EXPECT_EQ(utc.Sub(Time()), std::chrono::nanoseconds::max());
}

TEST(TimeTest, LocalUsesTheZoneOffsetOfTheInstant) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  const Time winter = MustParse("2024-01-15T12:00:00Z").Local();
  const Time summer = MustParse("2024-07-15T12:00:00Z").Local();
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  if (winter.OffsetMinutes() == 0) GTEST_SKIP() << "no zone data for Europe/Paris";
  EXPECT_EQ(FormatRFC3339(winter), "2024-01-15T13:00:00+01:00");
  EXPECT_EQ(FormatRFC3339(summer), "2024-07-15T14:00:00+02:00");
}

}  // namespace
}  // namespace ombrel::base
