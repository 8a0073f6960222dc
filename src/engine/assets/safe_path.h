// The relative-path rule for every path a manifest or an archive carries, applied before the
// path is joined to a folder, so nothing lands outside the asset's folder.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::assets {

// Trimmed, backslashes as "/", cleaned lexically; refuses empty ("empty relative path"),
// absolute or volume-led ("absolute path not allowed: %q") and escaping ("path traversal not
// allowed: %q") paths. The result uses "/".
base::Result<std::string> safeRelativePath(std::string_view path);

// An archive entry name: any ".." segment is "unsafe archive path %q" (the name as stored),
// then the relative-path rule.
base::Result<std::string> safeArchivePath(std::string_view name);

// One plain path segment: not empty, no "/" or "\", not "." or "..", no NUL.
bool IsPlainPathSegment(std::string_view s);

}  // namespace ombrel::assets
