// The helper copy an elevated start runs: the updater copied byte for byte into a new
// "ombrel-updater-helper-<random>" folder of the temporary folder, flushed and verified
// against the source, so the installed updater itself is never what runs elevated.
#pragma once

#include <string>

#include "base/error.h"

namespace ombrel::update {

// The path of the copy; after any failure the new folder is gone.
base::Result<std::string> CopyUpdaterHelper(const std::string& source, const std::string& parent);

}  // namespace ombrel::update
