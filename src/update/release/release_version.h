// The release version rules shared by the command line, the manifest and the artefact checks:
// one lenient semantic-version parser, the product-version text a release carries in its
// version resource, and the supported installer size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/text/semver.h"

namespace ombrel::update {

// Trimmed; an optional "v"; one to three numeric components (missing ones are 0, leading zeros
// ignored); an optional pre-release and build metadata. When the text starts with "v" and
// fails, the text after that "v" is parsed instead.
base::Result<base::Semver> parseVersion(std::string_view text);

// major.minor.patch, or 0.H.L for a staging run 0.0.0-staging.N (N = H * 65536 + L).
base::Result<std::string> windowsProductVersion(std::string_view text);

// 1 to 4,294,967,295 bytes.
base::Error validateSupportedInstallerSize(int64_t size);

}  // namespace ombrel::update
