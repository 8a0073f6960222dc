// How long inputs are held: the profile's press timings made safe, a binding's effective hold,
// the hold of a vJoy button press, and the one hold jitter every held input gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/crypto/random.h"
#include "engine/execution/execution_timings.h"

namespace ombrel::engine {

inline constexpr std::chrono::milliseconds kMinimumHold{80};
inline constexpr std::chrono::seconds kMaximumHold{30};

// Defaults for values not positive (25, 80, 2000 ms), clamped to 10..250, 20..1000 and
// 250..10000 ms, short not below instant, long not below short.
BindingExecutionTimings NormaliseBindingExecutionTimings(BindingExecutionTimings t);

// The default hold of a binding's activation mode (trimmed, lower-cased), 0 for a mode
// without one.
int64_t DefaultHoldDurationMs(std::string_view activation_mode);

// The requested milliseconds when positive, else the binding's own hold, else its mode's
// default; zero for a tap, otherwise clamped to 80 ms..30 s.
std::chrono::nanoseconds effectiveBindingHoldDuration(int64_t requested_ms,
                                                      int64_t binding_hold_ms,
                                                      std::string_view activation_mode);

struct VJoyButtonHold {
  std::chrono::nanoseconds duration{0};
  bool explicit_hold = false;  // from the request or the binding: the caller jitters it
};

// The hold of a vJoy button press for a request (0: none) and a binding, with the profile's
// (normalised) timings for the kinds of press that name no time of their own.
VJoyButtonHold vjoyButtonExecutionDuration(const BindingExecutionTimings& timings,
                                           int64_t requested_ms, int64_t binding_hold_ms,
                                           std::string_view activation_mode);

// The jittered hold for a draw j in 0..30: d plus d*(j-10)/100 (truncated), the change kept
// within -200 ms..+1 s and the result not below 80 ms; zero (or less) stays zero.
std::chrono::nanoseconds DigitalHoldJitter(std::chrono::nanoseconds d, int64_t j);

// DigitalHoldJitter with j drawn uniformly from 0..30 (a failed draw counts as no change).
std::chrono::nanoseconds DigitalHoldExecutionDuration(
    std::chrono::nanoseconds d, base::RandomSource& random = base::SystemRandom());

}  // namespace ombrel::engine
