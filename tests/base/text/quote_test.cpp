#include "base/text/quote.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ombrel::base {
namespace {

using namespace std::chrono_literals;

struct QuoteCase {
  std::string_view in;
  std::string_view want;
};

TEST(QuoteTest, MatchesTheEstablishedEscaping) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"'single' stays", R"("'single' stays")"},
      // Printable characters of every script stay as they are.
      {"café 日本 😀 Ωμ", "\"café 日本 😀 Ωμ\""},
      {"e\u0301", "\"e\u0301\""},              // combining mark
      {"\uFFFD", "\"\uFFFD\""},                // a real replacement character is printable
      {"\U000E0100", "\"\U000E0100\""},        // supplementary variation selector (mark)
      // Non-printable characters by code point.
      {"\u0085", R"("\u0085")"},               // C1 control
      {"\u00a0", R"("\u00a0")"},               // no-break space: only ASCII space counts
      {"\u00ad", R"("\u00ad")"},               // soft hyphen (format)
      {"\u200b\u2028\u2029\ufeff", R"("\u200b\u2028\u2029\ufeff")"},
      {"\u3000", R"("\u3000")"},               // ideographic space
      {"\ue000", R"("\ue000")"},               // private use
      {"\u0378", R"("\u0378")"},               // unassigned
      {"\U000E0001", R"("\U000e0001")"},       // language tag (format)
      {"\U0010FFFF", R"("\U0010ffff")"},       // noncharacter
      // Bytes that do not form valid UTF-8, one escape per byte.
      {"a\xff" "b", R"("a\xffb")"},
      {"\x80", R"("\x80")"},
      {"\xc0\x80", R"("\xc0\x80")"},           // overlong
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},   // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // surrogate
      {"\xe6\x97", R"("\xe6\x97")"},           // cut short
      {"\xe6\x97" "x", R"("\xe6\x97x")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xf5\x80", R"("\xf5\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << "input bytes: " << c.in.size();
  }
}

struct DurationCase {
  int64_t ns;
  std::string_view want;
};

TEST(FormatDurationTest, MatchesTheEstablishedForm) {
  constexpr int64_t us = 1'000, ms = 1'000'000, s = 1'000'000'000, m = 60 * s, h = 60 * m;
  const DurationCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {10, "10ns"},
      {999, "999ns"},
      {1 * us, "1µs"},
      {1100, "1.1µs"},
      {1500, "1.5µs"},
      {2200 * us, "2.2ms"},
      {150 * ms, "150ms"},
      {1001 * us, "1.001ms"},
      {s - 1, "999.999999ms"},
      {s, "1s"},
      {1500 * ms, "1.5s"},
      {3300 * ms, "3.3s"},
      {s + 1, "1.000000001s"},
      {15 * s, "15s"},
      {90 * s, "1m30s"},
      {4 * m + 50 * s, "4m50s"},
      {4 * m + 5001 * ms, "4m5.001s"},
      {8 * m + 1, "8m0.000000001s"},
      {h, "1h0m0s"},
      {2 * h + 3 * m + 4500 * ms, "2h3m4.5s"},
      {5 * h + 6 * m + 7001 * ms, "5h6m7.001s"},
      {100 * h, "100h0m0s"},
      {-1, "-1ns"},
      {-1500 * ms, "-1.5s"},
      {-(90 * s), "-1m30s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.ns)), c.want) << c.ns << "ns";
  }
  EXPECT_EQ(FormatDuration(1h + 30min), "1h30m0s");  // from any chrono unit
}

}  // namespace
}  // namespace ombrel::base
