#include "app/tray/tray_icons.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/desktop/png_codec.h"

namespace ombrel::app {

namespace {

struct Rgb {
  double r, g, b;
};

std::string Draw(Rgb from, Rgb to) {
  constexpr int kSize = 48;
  // Bar heights as fractions of the icon: the second tallest, then the third, first, fourth.
  constexpr std::array<double, 4> heights = {0.55, 0.85, 0.7, 0.4};
  constexpr double barWidth = 7, gap = 4;
  const double left = (kSize - (4 * barWidth + 3 * gap)) / 2;
  platform::RgbaImage img{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (int bar = 0; bar < 4; ++bar) {
    double t = bar / 3.0;
    Rgb c{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
    double x0 = left + bar * (barWidth + gap), x1 = x0 + barWidth;
    double h = heights[bar] * kSize, y0 = (kSize - h) / 2, y1 = y0 + h;
    double radius = barWidth / 2;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Coverage of a rounded bar (a capsule), sampled 4 × 4 for smooth edges.
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy) {
          for (int sx = 0; sx < 4; ++sx) {
            double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
            double cx = (x0 + x1) / 2;
            double cy = std::clamp(py, y0 + radius, y1 - radius);
            if (std::hypot(px - cx, py - cy) <= radius && px >= x0 && px <= x1) ++hits;
          }
        }
        if (!hits) continue;
        uint8_t* p = &img.pixels[(static_cast<size_t>(y) * kSize + x) * 4];
        p[0] = static_cast<uint8_t>(c.r);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.b);
        p[3] = static_cast<uint8_t>(std::max<int>(p[3], hits * 255 / 16));
      }
    }
  }
  auto png = platform::EncodePng(img);
  return png ? *png : std::string();
}

}  // namespace

const std::string& TrayIconPng(TrayIconKind kind) {
  static const std::string idle = Draw({96, 110, 150}, {120, 100, 150});
  static const std::string listening = Draw({240, 244, 250}, {120, 190, 250});
  static const std::string active = Draw({200, 170, 240}, {140, 80, 220});
  switch (kind) {
    case TrayIconKind::idle:
      return idle;
    case TrayIconKind::listening:
      return listening;
    case TrayIconKind::active:
      return active;
  }
  return active;
}

}  // namespace ombrel::app
