// Removing a folder tree without ever following a symbolic link: a link met anywhere (on the
// way to the tree, at its top or inside it) is removed as a link or, on the way, stops the
// removal, so a link planted in one of our folders never leads a clean-up into the folders it
// points at. Every step is relative to the descriptor of the folder just checked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

// Removes root/relative and everything below it. The root is opened as given; each component of
// relative is opened with O_NOFOLLOW, and a link on the way is refused ("refusing to remove %s:
// a link on the way"). A missing entry, or a missing folder on the way, is success.
base::Error RemoveTreeBelow(const std::filesystem::path& root, const std::filesystem::path& relative);

// The same with the path's own folder as the root.
base::Error RemoveTreeNoFollow(const std::filesystem::path& path);

// The names of the folders (not links to folders) directly in dir, in name order; a missing
// folder gives none.
base::Result<std::vector<std::string>> ListSubfoldersNoFollow(const std::filesystem::path& dir);

}  // namespace ombrel::platform
