#include "engine/execution/execution_timings_rules.h"

#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A source whose every draw is the given value (UniformInt takes values below n).
class FixedDraw final : public base::RandomSource {
 public:
  explicit FixedDraw(uint64_t v) : v_(v) {}
  base::Result<std::string> Bytes(size_t n) override { return std::string(n, '\0'); }
  base::Result<uint64_t> UniformInt(uint64_t n) override {
    EXPECT_EQ(n, 31u);
    return v_;
  }

 private:
  uint64_t v_;
};

TEST(ExecutionTimingsTest, JitterWithTheDrawInjected) {
  struct Case {
    int64_t hold_ms;
    uint64_t draw;
    nanoseconds want;
  };
  const Case cases[] = {
      {1000, 10, milliseconds(1000)},
      {1000, 0, milliseconds(900)},
      {1000, 30, milliseconds(1200)},
      {10000, 30, milliseconds(11000)},  // change capped at +1 s
      {5000, 0, milliseconds(4800)},     // change capped at -200 ms
      {85, 0, milliseconds(80)},         // never below 80 ms
      {80, 30, milliseconds(96)},
      {30000, 0, milliseconds(29800)},
      {0, 30, nanoseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hold_ms << " ms, draw " << c.draw);
    FixedDraw draw(c.draw);
    EXPECT_EQ(DigitalHoldExecutionDuration(milliseconds(c.hold_ms), draw), c.want);
  }
  // Truncation toward zero in nanoseconds: 333 ns * -10 / 100 = -33.3 -> -33.
  EXPECT_EQ(DigitalHoldJitter(milliseconds(100) + nanoseconds(333), 0),
            milliseconds(90) + nanoseconds(300));
}

TEST(ExecutionTimingsTest, NormaliseTimings) {
  struct Case {
    BindingExecutionTimings in, want;
  };
  const Case cases[] = {
      {{0, 0, 0}, {25, 80, 2000}},
      {{5, 2000, 100}, {10, 1000, 1000}},
      {{300, 50, 200}, {250, 250, 250}},
      {{-1, 30, 20000}, {25, 30, 10000}},
  };
  for (const Case& c : cases) {
    auto got = NormaliseBindingExecutionTimings(c.in);
    EXPECT_EQ(got.InstantPressMs, c.want.InstantPressMs);
    EXPECT_EQ(got.ShortPressMs, c.want.ShortPressMs);
    EXPECT_EQ(got.LongPressMs, c.want.LongPressMs);
  }
}

TEST(ExecutionTimingsTest, HoldDurations) {
  EXPECT_EQ(effectiveBindingHoldDuration(50, 0, ""), milliseconds(80));
  EXPECT_EQ(effectiveBindingHoldDuration(45000, 0, ""), std::chrono::seconds(30));
  EXPECT_EQ(effectiveBindingHoldDuration(0, 0, "press"), nanoseconds(0));
  EXPECT_EQ(effectiveBindingHoldDuration(0, 0, " Hold "), milliseconds(500));
  EXPECT_EQ(effectiveBindingHoldDuration(0, 700, "long_hold"), milliseconds(700));

  struct Case {
    int64_t requested, own;
    const char* mode;
    int64_t want_ms;
    bool explicit_hold;
  };
  const BindingExecutionTimings timings{};  // the defaults 25, 80, 2000
  const Case cases[] = {
      {0, 0, "tap", 25, false},         // the instant press, no 80 ms floor
      {0, 0, "Press ", 80, false},
      {0, 0, "", 80, false},
      {0, 0, "delayed_press_long", 2000, false},
      {1500, 0, "tap", 1500, true},     // a requested time wins and is jittered
      {0, 0, "no_such_mode", 80, false},
      {0, 0, "hold", 500, true},
      {0, 300, "hold", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto got = vjoyButtonExecutionDuration(timings, c.requested, c.own, c.mode);
    EXPECT_EQ(got.duration, milliseconds(c.want_ms));
    EXPECT_EQ(got.explicit_hold, c.explicit_hold);
  }
}

}  // namespace
}  // namespace ombrel::engine
