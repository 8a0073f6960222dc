// Image preparation before upload (fit, grey, contrast), the first number of OCR text and the
// form in which watchers compare OCR readings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "engine/vision/image.h"

namespace ombrel::vision {

struct PreprocessOptions {
  int64_t TargetWidth = 0;   // 0 or less: no limit
  int64_t TargetHeight = 0;  // 0 or less: no limit
  bool Grayscale = false;
  double ContrastBoost = 0;  // 0 or less: none
};

using PreprocessFunc = std::function<base::Result<std::optional<Image>>(
    const std::optional<Image>&, const PreprocessOptions&)>;

// Never fails; an absent image gives an absent image, and nothing asked returns the image as
// it was given.
base::Result<std::optional<Image>> PreprocessImage(const std::optional<Image>& img,
                                                           const PreprocessOptions& opts);
// Fits (w, h) inside the targets, keeping the aspect ratio, never enlarging.
std::pair<int64_t, int64_t> CalculateOptimalResolution(int64_t w, int64_t h, int64_t tw, int64_t th);
// Grey values as opaque RGBA (r = g = b); a partly transparent pixel darkens with its alpha.
Image ToGrayscale(const Image& img);
Image AdjustContrast(const Image& img, double boost);

// Runs of Unicode white space become single spaces; nothing at either end.
std::string CollapseWhiteSpace(std::string_view text);
// Runs of white space become single spaces, ends trimmed, Unicode lower case.
std::string normaliseWatcherOCR(std::string_view text);
// The first number token of OCR text ("HP 1,234/2,000" gives 1234).
base::Result<double> parseFirstFloat(std::string_view text);

}  // namespace ombrel::vision
