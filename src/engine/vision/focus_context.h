// The focus-capture picture: the whole window scaled down with the selection outlined in red
// on the left, the selection alone enlarged on the right; and the tidy form of OCR text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/vision/image.h"

namespace ombrel::vision {

struct Point {
  int64_t X = 0, Y = 0;
};

base::Result<Image> buildFocusContextComposite(const Image* img, Point smin, Point smax);
std::optional<Image> cropFocusSelection(const Image* img, Point smin, Point smax);
// Fits the image into a x b; the image itself (a copy) when no scaling is needed.
std::optional<Image> resizeFocusPane(const Image* img, int64_t a, int64_t b, bool enlarge);
void drawRectangleOutline(Image* canvas, Point min, Point max, int64_t thickness,
                          uint8_t r, uint8_t g, uint8_t b, uint8_t a);
std::string normaliseFocusOCRText(std::string_view text);

}  // namespace ombrel::vision
