// Ramp shapes of axis moves.
#pragma once

#include <string_view>

namespace ombrel::axis {

// The value at progress t (0..1) from a to b for "linear", "ease-in", "ease-out" and
// "ease-in-out"; any other name has no shape and gives b.
// Whether the name is one of the four shapes.
bool isEasing(std::string_view easing);

double applyEasing(std::string_view easing, double a, double b, double t);

}  // namespace ombrel::axis
