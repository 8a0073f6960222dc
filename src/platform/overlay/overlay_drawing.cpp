#include "platform/overlay/overlay_drawing.h"

#include <algorithm>
#include <array>

namespace ombrel::platform::overlay {
namespace {

int effectiveDpi(int dpi) { return dpi <= 0 ? 96 : dpi; }

// Distance from the nearest straight edge in half-pixel units; 0 inside the straight part.
int64_t cornerDistance(int64_t t, int64_t r, int64_t extent) {
  if (t < 2 * r) return 2 * r - t;
  if (t > 2 * (extent - r)) return t - 2 * (extent - r);
  return 0;
}

}  // namespace

std::string normalizeWorkingOverlayPosition(std::string_view position) {
  static constexpr std::array<std::string_view, 9> kPositions{
      "top-left",     "top-center",  "top-right",     "center-left", "center",
      "center-right", "bottom-left", "bottom-center", "bottom-right"};
  for (std::string_view p : kPositions) {
    if (p == position) return std::string(p);
  }
  return "top-right";
}

int64_t normalizeWorkingOverlayOpacity(int64_t opacity) {
  if (opacity == 0) return 100;
  return std::clamp<int64_t>(opacity, 10, 100);
}

int workingOverlaySideLength(int dpi) { return (effectiveDpi(dpi) * 64 + 48) / 96; }
int workingOverlayMargin(int dpi) { return (effectiveDpi(dpi) * 24 + 48) / 96; }

uint8_t workingOverlayOpacityAlpha(int64_t percent) {
  percent = std::clamp<int64_t>(percent, 0, 100);
  return static_cast<uint8_t>((percent * 255 + 50) / 100);
}

OverlayPoint workingOverlayPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                     int64_t s, int64_t m, std::string_view position) {
  // C++ integer division drops the fraction toward zero, as the layout asks for negative
  // differences on a work area smaller than the square.
  const int64_t nearX = left + m, centreX = left + (right - left - s) / 2, farX = right - m - s;
  const int64_t nearY = top + m, centreY = top + (bottom - top - s) / 2, farY = bottom - m - s;
  struct Row {
    std::string_view name;
    int64_t x, y;
  };
  const std::array<Row, 8> rows{{
      {"top-left", nearX, nearY},
      {"top-center", centreX, nearY},
      {"center-left", nearX, centreY},
      {"center", centreX, centreY},
      {"center-right", farX, centreY},
      {"bottom-left", nearX, farY},
      {"bottom-center", centreX, farY},
      {"bottom-right", farX, farY},
  }};
  for (const Row& row : rows) {
    if (row.name == position) return {row.x, row.y};
  }
  return {farX, nearY};  // "top-right" and every unknown text
}

void blendWorkingOverlayPixel(uint32_t& pixel, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  auto channel = [&](uint32_t c, int shift) {
    const uint32_t d = (pixel >> shift) & 0xff;
    return (c * a / 255 + d * (255 - a) / 255) << shift;
  };
  const uint32_t da = pixel >> 24;
  const uint32_t alpha = a + da * (255 - a) / 255;
  pixel = (alpha << 24) | channel(r, 16) | channel(g, 8) | channel(b, 0);
}

void drawWorkingOverlayRoundedRect(std::span<uint32_t> pixels, int s, int x, int y, int w, int h,
                                   int radius, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (s < 1 || w < 1 || h < 1) return;
  if (pixels.size() < static_cast<size_t>(s) * static_cast<size_t>(s)) return;
  const int64_t rr = std::min({radius, w / 2, h / 2});
  const int rowFrom = std::max(y, 0), rowTo = std::min(y + h, s);
  const int colFrom = std::max(x, 0), colTo = std::min(x + w, s);
  for (int j = rowFrom; j < rowTo; ++j) {
    const int64_t ey = cornerDistance(2 * int64_t{j - y} + 1, rr, h);
    for (int i = colFrom; i < colTo; ++i) {
      const int64_t ex = cornerDistance(2 * int64_t{i - x} + 1, rr, w);
      if (ex * ex + ey * ey <= 4 * rr * rr) {
        blendWorkingOverlayPixel(pixels[static_cast<size_t>(j) * s + i], r, g, b, a);
      }
    }
  }
}

void drawWorkingOverlayBars(std::span<uint32_t> pixels, int s, uint32_t frame) {
  // Laid out on an 80-unit grid across the square.
  auto grid = [s](int n) { return (n * s + 40) / 80; };
  const int w = grid(10), radius = w / 2, cy = grid(40);
  constexpr std::array<int, 4> kFullHeights{40, 70, 50, 20};
  for (int i = 0; i < 4; ++i) {
    const int x = grid(18 * i + 8), full = grid(kFullHeights[i]);
    const uint32_t p = (frame + 3u * static_cast<uint32_t>(i)) % 16u;
    const int wave = static_cast<int>(p <= 8 ? p : 16 - p);
    const int h = ((wave + 8) * full + 8) / 16;
    drawWorkingOverlayRoundedRect(pixels, s, x, cy - h / 2, w, h, radius, 157, 113, 226, 255);
  }
}

void renderWorkingOverlayFrame(std::span<uint32_t> pixels, int s, uint32_t frame) {
  std::fill(pixels.begin(), pixels.end(), 0u);
  drawWorkingOverlayBars(pixels, s, frame);
}

}  // namespace ombrel::platform::overlay
