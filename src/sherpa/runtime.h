// The speech runtime (the sherpa-onnx C API library) that the build links against. Our
// declarations in sherpa/c_api.h are written for one version only, so start-up checks it.
#pragma once

#include <string_view>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// The only runtime version our declarations match.
inline constexpr std::string_view kRuntimeVersion = "1.13.4";

// What the loaded library reports ("" if it reports nothing).
std::string_view RuntimeVersion();
std::string_view RuntimeGitSha1();

// No error when the loaded runtime is kRuntimeVersion.
base::Error CheckRuntime();
// The same rule for a given version text.
base::Error CheckRuntimeVersion(std::string_view version);

}  // namespace ombrel::sherpa
