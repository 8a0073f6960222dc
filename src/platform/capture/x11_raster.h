// Conversions between X images and our rasters, and the display helpers the X11 capture
// back-ends share.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

#include "platform/capture/capture_backend.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_errors.h"

namespace ombrel::platform::capture {

struct DisplayCloser {
  void operator()(Display* d) const {
    CloseXDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY under the process's X error handlers: a window may vanish while it is read, and
// a failed request shows in its trap (XErrorTrap) and its reply rather than ending the process;
// a broken connection is marked lost (XConnectionLost) and ends nothing either.
DisplayPtr OpenCaptureDisplay();

// Copies a ZPixmap image into `out` at (dx, dy) (out already sized), every pixel opaque.
// Handles 24- and 32-bit true-colour images by their masks.
void CopyXImage(const XImage& image, Raster& out, int64_t dx, int64_t dy);

// The desktop rectangle (x, y, w, h) of `root`, clipped to the screen; the rest stays black.
base::Result<Raster> GrabRoot(Display* d, Window root, int64_t x, int64_t y, int64_t w, int64_t h);

// The host part of a display name ("host:0.0" gives "host"; ":0" gives "").
std::string DisplayHost(const char* name);

}  // namespace ombrel::platform::capture
