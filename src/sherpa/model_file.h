// Checks on a model file before its path reaches sherpa-onnx, which ends the whole process on
// a model it cannot load instead of returning an error.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// The bound of a model file any reader opens: far above the largest model a voice or a
// recogniser ships with.
inline constexpr uint64_t kModelFileLimit = 8ull << 30;

// The fixed error for a model path that names nothing ("no such file").
const base::Error& ModelFileMissing();

// No error when path names a readable, non-empty regular file of at most kModelFileLimit bytes
// (symbolic links followed). Errors read `model file "PATH": REASON`.
base::Error CheckModelFile(const std::filesystem::path& path);

}  // namespace ombrel::sherpa
