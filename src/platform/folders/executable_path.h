// Where the running program's file is (models and other shipped files live beside it).
#pragma once

#include <filesystem>

#include "base/errors/error.h"

namespace ombrel::platform {

// The absolute path of the running executable. When the file has been replaced since start
// (as an update does), the path of its replacement.
base::Result<std::filesystem::path> ExecutablePath();
// The folder holding it.
base::Result<std::filesystem::path> ExecutableDir();

}  // namespace ombrel::platform
