// The mark an install leaves in the two folders of its swap ("<final>.tmp-<suffix>", the copy it
// builds, and "<final>.old", the copy it replaces) before it renames anything: the models folders
// also hold the user's own folders, and a folder named like a swap's may well be one of them
// (a backup "amy.old", a copy "my-model.tmp-copy"). Recovery and clean-up touch only folders
// that carry the mark of their role, written for that very folder (its device and inode).
#pragma once

#include <filesystem>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::assets {

inline constexpr std::string_view kSwapMarkerName = ".ombrel-swap";
inline constexpr std::string_view kSwapRoleBuilt = "built";     // the new copy, not yet in place
inline constexpr std::string_view kSwapRoleReplaced = "replaced";  // the old copy, moved aside

// Writes the mark durably (file and folder flushed), so that after a power cut a rename that
// reached the disk never finds its folder unmarked.
base::Error MarkSwapFolder(const std::filesystem::path& dir, std::string_view role);
// Whether dir is a folder (not a link) holding the mark of role written into dir itself (or into
// the folder renamed to dir), not into a folder it was copied from.
bool HasSwapMark(const std::filesystem::path& dir, std::string_view role);
// Takes the mark out of a folder that is an installation again; a missing mark is success.
base::Error UnmarkSwapFolder(const std::filesystem::path& dir);

}  // namespace ombrel::assets
