// Moving a damaged file out of the way, so that the next write cannot destroy what a person
// may still recover from it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace ombrel::base {

// Renames the file to "<file>.damaged-<UTC stamp>" (stamp as 20250301T180405Z), with "-2",
// "-3"... added when that name is taken; the new path.
Result<std::filesystem::path> SetAsideDamaged(const std::filesystem::path& file);

}  // namespace ombrel::base
