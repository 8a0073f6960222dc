// Reaching a folder below one of our folders without following a symbolic link on the way: each
// component is opened relative to the folder before it with O_NOFOLLOW, so a link planted in
// one of our folders never leads a write into the folder it points at.
#pragma once

#include <filesystem>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::platform {

// Opens root/relative as a folder, creating each missing component with mode 0755. The root is
// opened as given (an empty relative opens the root itself); a link or a file on the way is
// refused ("refusing to open %s: a link on the way"), and so is a ".." component.
base::Result<UniqueFd> OpenFolderBelow(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace ombrel::platform
