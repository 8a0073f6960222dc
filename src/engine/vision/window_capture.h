// One window's image by its ID, without raising it: its composited pixmap, then its visible
// pixels, then its rectangle of the root window; results that look blank are refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "engine/vision/image.h"
#include "engine/vision/image_ops.h"
#include "platform/capture/capture_backend.h"

namespace ombrel::vision {

// Blank: no image, smaller than 2 x 2, or an 8 x 8 sample grid whose red, green and blue each
// vary by at most 12. Reads at most 64 pixels.
bool isUniformCapture(const Image* img);
// The sample grid of that test over bounds b (empty when b is blank by its size alone), and the
// test on the colours read there.
std::vector<platform::capture::SamplePoint> uniformSampleGrid(const Bounds& b);
bool uniformSamples(const std::vector<std::array<uint8_t, 3>>& samples);

// The part of a width x height window image a caller wants; none: the whole image.
using WindowPartFunc = std::function<std::optional<Bounds>(int64_t width, int64_t height)>;

class WindowCapturer {
 public:
  explicit WindowCapturer(std::shared_ptr<platform::capture::WindowCaptureBackend> backend);
  // Bounds from (0, 0).
  base::Result<Image> CaptureWindowHWND(uint64_t window);
  // The same capture and blank test, delivering only `part` of the window (from (0, 0)), so that
  // the rest of its pixels are never moved. A part outside the window gives the whole window.
  base::Result<Image> CaptureWindowPart(uint64_t window, const WindowPartFunc& part);

 private:
  std::shared_ptr<platform::capture::WindowCaptureBackend> backend_;
};

// The capture operation as callers hold it (replaceable in tests).
using CaptureWindowFunc = std::function<base::Result<Image>(uint64_t window)>;
using CaptureWindowPartFunc = std::function<base::Result<Image>(uint64_t window, const WindowPartFunc& part)>;

}  // namespace ombrel::vision
