#include "engine/execution/execution_timings_rules.h"

#include <algorithm>
#include <string>

#include "base/text/ascii.h"

namespace ombrel::engine {
namespace {

int64_t ClampTiming(int64_t value, int64_t fallback, int64_t lo, int64_t hi) {
  return std::clamp(value <= 0 ? fallback : value, lo, hi);
}

std::string ModeKey(std::string_view mode) {
  // Every control character and the space count as blank here, not only white space.
  size_t b = 0, e = mode.size();
  while (b < e && static_cast<unsigned char>(mode[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(mode[e - 1]) <= ' ') --e;
  return base::ToLowerASCII(mode.substr(b, e - b));
}

}  // namespace

BindingExecutionTimings NormaliseBindingExecutionTimings(BindingExecutionTimings t) {
  t.InstantPressMs = ClampTiming(t.InstantPressMs, 25, 10, 250);
  t.ShortPressMs = ClampTiming(t.ShortPressMs, 80, 20, 1000);
  t.LongPressMs = ClampTiming(t.LongPressMs, 2000, 250, 10000);
  t.ShortPressMs = std::max(t.ShortPressMs, t.InstantPressMs);
  t.LongPressMs = std::max(t.LongPressMs, t.ShortPressMs);
  return t;
}

int64_t DefaultHoldDurationMs(std::string_view activation_mode) {
  const std::string m = ModeKey(activation_mode);
  if (m == "all" || m == "hold" || m == "hold_toggle" || m == "hold_no_retrigger" ||
      m == "delayed_press_medium")
    return 500;
  if (m == "long_hold") return 2000;
  if (m == "delayed_hold" || m == "delayed_press") return 250;
  if (m == "delayed_hold_long" || m == "delayed_press_long") return 1500;
  if (m == "delayed_press_quicker" || m == "delayed_hold_no_retrigger") return 150;
  return 0;
}

std::chrono::nanoseconds effectiveBindingHoldDuration(int64_t requested_ms,
                                                      int64_t binding_hold_ms,
                                                      std::string_view activation_mode) {
  int64_t ms = requested_ms > 0       ? requested_ms
               : binding_hold_ms > 0 ? binding_hold_ms
                                     : DefaultHoldDurationMs(activation_mode);
  if (ms <= 0) return std::chrono::nanoseconds(0);
  // Clamp in milliseconds first so huge requests cannot overflow the nanosecond count.
  ms = std::clamp<int64_t>(ms, kMinimumHold.count(),
                           std::chrono::milliseconds(kMaximumHold).count());
  return std::chrono::milliseconds(ms);
}

VJoyButtonHold vjoyButtonExecutionDuration(const BindingExecutionTimings& timings,
                                           int64_t requested_ms, int64_t binding_hold_ms,
                                           std::string_view activation_mode) {
  using std::chrono::milliseconds;
  if (requested_ms > 0) {
    return {effectiveBindingHoldDuration(requested_ms, binding_hold_ms, activation_mode), true};
  }
  const BindingExecutionTimings t = NormaliseBindingExecutionTimings(timings);
  const std::string mode = ModeKey(activation_mode);
  if (mode == "tap") return {milliseconds(t.InstantPressMs), false};
  if (mode == "press" || mode.empty()) return {milliseconds(t.ShortPressMs), false};
  if (mode == "long_hold" || mode == "delayed_hold_long" || mode == "delayed_press_long")
    return {milliseconds(t.LongPressMs), false};
  auto own = effectiveBindingHoldDuration(0, binding_hold_ms, activation_mode);
  if (own <= std::chrono::nanoseconds(0)) return {milliseconds(t.ShortPressMs), false};
  return {own, true};
}

std::chrono::nanoseconds DigitalHoldJitter(std::chrono::nanoseconds d, int64_t j) {
  using namespace std::chrono;
  if (d <= nanoseconds(0)) return nanoseconds(0);
  int64_t delta = d.count() * (j - 10) / 100;  // truncates toward zero
  delta = std::clamp<int64_t>(delta, -nanoseconds(milliseconds(200)).count(),
                              nanoseconds(seconds(1)).count());
  return std::max<nanoseconds>(d + nanoseconds(delta), kMinimumHold);
}

std::chrono::nanoseconds DigitalHoldExecutionDuration(std::chrono::nanoseconds d,
                                                      base::RandomSource& random) {
  if (d <= std::chrono::nanoseconds(0)) return std::chrono::nanoseconds(0);
  auto draw = random.UniformInt(31);
  return DigitalHoldJitter(d, draw ? static_cast<int64_t>(*draw) : 10);
}

}  // namespace ombrel::engine
