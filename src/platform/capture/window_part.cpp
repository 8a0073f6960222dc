#include <algorithm>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {

const base::Error& ErrWindowNotViewable() {
  static const base::Error err = base::Error::New("the window is not on screen");
  return err;
}

const base::Error& ErrWindowCovered() {
  static const base::Error err = base::Error::New("another window lies over the window");
  return err;
}

const base::Error& ErrWindowNotDrawn() {
  static const base::Error err = base::Error::New("the window has not drawn itself since it was shown");
  return err;
}


base::Result<Raster> ReadWindowPart(const RectReader& read, int64_t width, int64_t height, const CaptureBounds& part) {
  const CaptureBounds c{std::clamp<int64_t>(part.x0, 0, width), std::clamp<int64_t>(part.y0, 0, height),
                        std::clamp<int64_t>(part.x1, 0, width), std::clamp<int64_t>(part.y1, 0, height)};
  if (c.Width() <= 0 || c.Height() <= 0) return base::Failf("invalid capture part");
  auto r = read(c.x0, c.y0, c.Width(), c.Height());
  if (!r) return base::Fail(r.error());
  if (r->width != c.Width() || r->height != c.Height() ||
      r->pixels.size() != static_cast<size_t>(c.Width() * c.Height() * 4)) {
    return base::Failf("window read gave {}x{} for {}x{}", r->width, r->height, c.Width(), c.Height());
  }
  return r;
}

}  // namespace ombrel::platform::capture
