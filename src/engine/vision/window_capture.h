// One window's image by its ID, without raising it: its composited pixmap, then its visible
// pixels, then its rectangle of the root window; results that look blank are refused.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "engine/vision/image.h"
#include "platform/capture/capture_backend.h"

namespace ombrel::vision {

// Blank: no image, smaller than 2 x 2, or an 8 x 8 sample grid whose red, green and blue each
// vary by at most 12. Reads at most 64 pixels.
bool isUniformCapture(const Image* img);

class WindowCapturer {
 public:
  explicit WindowCapturer(std::shared_ptr<platform::capture::WindowCaptureBackend> backend);
  // Bounds from (0, 0).
  base::Result<Image> CaptureWindowHWND(uint64_t window);

 private:
  std::shared_ptr<platform::capture::WindowCaptureBackend> backend_;
};

// The capture operation as callers hold it (replaceable in tests).
using CaptureWindowFunc = std::function<base::Result<Image>(uint64_t window)>;

}  // namespace ombrel::vision
