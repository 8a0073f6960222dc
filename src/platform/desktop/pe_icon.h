// The icon of a Windows executable, read from the file's icon resources: the group icon's
// image nearest to the size asked for (PNG or bitmap with its transparency mask). The file is
// outside input: every offset and size is checked against the file.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "platform/desktop/rgba_image.h"

namespace ombrel::platform {

base::Result<RgbaImage> ReadPeIcon(std::string_view file, int preferred_size = 64);

}  // namespace ombrel::platform
