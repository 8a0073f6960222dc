// Baseline JPEG encoding of RGBA images (libjpeg-turbo); the alpha channel is dropped, since
// screen captures are opaque.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "engine/records/image.h"

namespace ombrel::app {

// quality 1 to 100; the image must hold Width * Height * 4 bytes.
base::Result<std::string> EncodeJPEG(const engine::Image& img, int quality);

}  // namespace ombrel::app
