// Moving a damaged file out of the way, so that the next write cannot destroy what a person
// may still recover from it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// How many set-aside copies of one file are kept; older ones are deleted.
inline constexpr size_t kSetAsideKept = 3;

// Renames the file to "<file>.damaged-<UTC stamp>" (stamp as 20250301T180405Z), with "-2",
// "-3"... added when that name is taken, and deletes all but the newest kSetAsideKept such
// copies; the new path.
Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file);

// Deletes all but the newest kSetAsideKept files of folder whose names begin with prefix, for
// copies named by a fixed-width time stamp after it (so name order is age order).
void PruneStampedCopies(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace ombrel::base
