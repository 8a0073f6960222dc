#include "engine/axis/easing.h"

namespace ombrel::axis {

bool isEasing(std::string_view easing) {
  return easing == "linear" || easing == "ease-in" || easing == "ease-out" ||
         easing == "ease-in-out";
}

double applyEasing(std::string_view easing, double a, double b, double t) {
  if (easing == "linear") return a + (b - a) * t;
  if (easing == "ease-in") return a + (b - a) * t * t;
  if (easing == "ease-out") return a + (b - a) * (1 - (1 - t) * (1 - t));
  if (easing == "ease-in-out") {
    if (t < 0.5) return a + (b - a) * 2 * t * t;
    return a + (b - a) * (1 - (2 - 2 * t) * (2 - 2 * t) / 2);
  }
  return b;
}

}  // namespace ombrel::axis
