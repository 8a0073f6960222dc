// The working indicator's picture as plain arithmetic: four violet bars with rounded ends that
// swing between half and all of their height, one frame per 80 ms, into a square of
// premultiplied 0xAARRGGBB pixels. Kept free of any window system so a frame can be checked
// pixel by pixel.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::platform::overlay {

inline constexpr int kFrameIntervalMs = 80;

// The square's side and its distance from the work area's edges at a monitor's DPI (0 means 96).
int workingOverlaySideLength(int dpi);
int workingOverlayMargin(int dpi);

// One of the nine positions exactly (case counts), else "top-right"; an opacity of 0 is 100,
// others are held to 10..100.
std::string normalizeWorkingOverlayPosition(std::string_view position);
int64_t normalizeWorkingOverlayOpacity(int64_t opacity);

// A normalised opacity percentage (10..100) as a window alpha.
uint8_t workingOverlayOpacityAlpha(int64_t percent);

struct OverlayPoint {
  int64_t x = 0, y = 0;
  friend bool operator==(const OverlayPoint&, const OverlayPoint&) = default;
};

// The top-left corner of a square of side s with margin m in the work area, for one of the nine
// positions ("top-right" for any other text).
OverlayPoint workingOverlayPlacement(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                     int64_t s, int64_t m, std::string_view position);

// Source-over of an opaque-or-translucent colour onto one premultiplied pixel.
void blendWorkingOverlayPixel(uint32_t& pixel, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// A rounded rectangle, clipped to the s x s square, by a pixel-centre test in half-pixel units.
void drawWorkingOverlayRoundedRect(std::span<uint32_t> pixels, int s, int x, int y, int w, int h,
                                   int radius, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// The bars of one frame over whatever the pixels hold (the caller clears them).
void drawWorkingOverlayBars(std::span<uint32_t> pixels, int s, uint32_t frame);

// A whole frame: cleared, then the bars.
void renderWorkingOverlayFrame(std::span<uint32_t> pixels, int s, uint32_t frame);

}  // namespace ombrel::platform::overlay
